/* A FUSE file system for the tests of a music folder on a mount that stops answering: one empty
 * directory, served by a daemon the test can stop (SIGSTOP) and resume. Every request then waits
 * in the kernel until the daemon answers, as it does on a sleeping network share. A question
 * about a name that starts with "held" stops the daemon in the middle of its answer: the request
 * has been read, so whoever asked waits for it in the kernel beyond the reach of any signal, even
 * one that ends its process, until the test resumes the daemon (a share whose server stopped
 * while it served a request).
 * Run as: marvolt_test_fuse_folder -f -s MOUNTPOINT */
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <fuse.h>

/* Nothing is cached in the kernel: every look at the folder asks the daemon. */
static void *folder_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
  (void)conn;
  cfg->attr_timeout = 0;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  return NULL;
}

static int folder_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (strncmp(path, "/held", 5) == 0) raise(SIGSTOP);
  if (strcmp(path, "/") != 0) return -ENOENT;
  st->st_mode = S_IFDIR | 0755;
  st->st_nlink = 2;
  return 0;
}

static int folder_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                          struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  if (strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", NULL, 0, 0);
  fill(buf, "..", NULL, 0, 0);
  return 0;
}

static const struct fuse_operations folder_operations = {
    .init = folder_init,
    .getattr = folder_getattr,
    .readdir = folder_readdir,
};

int main(int argc, char *argv[]) { return fuse_main(argc, argv, &folder_operations, NULL); }
