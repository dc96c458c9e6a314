// Shows the answer of one real command, so that the bridge is visible at a glance.
const show = (text) => { document.getElementById('environment').textContent = text; };
window.__MARVOLT__.invoke('get_current_environment')
  .then((environment) => show(environment))
  .catch((error) => show(`error: ${JSON.stringify(error)}`));
