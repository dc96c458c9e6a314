// Items of one session that share a position (two devices each added one before they met) come
// in one order, by position and then by id, from every statement that lists, plays, copies or
// exports a session's items, and the writes that place items from their neighbours keep it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.hpp"
#include "db/queries/cancion_pool.hpp"
#include "db/queries/export_documents.hpp"
#include "db/queries/items_sesion.hpp"
#include "db/queries/plantillas.hpp"
#include "db/queries/sesion_summary.hpp"
#include "db/queries/sesiones.hpp"
#include "db/queries/streaming_canciones.hpp"
#include "support/session_rows.hpp"
#include "support/test_db.hpp"

namespace marvolt::db {
namespace {

namespace t = marvolt::testing;

using Letters = std::vector<std::string>;

// Written in this order, so that the order the rows were written in and the order of their ids
// disagree inside each shared position: shown, they read e c d a b.
struct Placed {
  std::string letter;
  int64_t posicion;
};
const std::vector<Placed> kTiedLayout = {{"e", 0}, {"d", 1}, {"c", 1}, {"b", 2}, {"a", 2}};
const Letters kTiedOrder = {"e", "c", "d", "a", "b"};

std::string item_id(const std::string& letter) { return "item-" + letter; }

class ItemOrderTest : public ::testing::Test {
 public:
  // Each letter has a song titled with it (with a file and a link), a dance in a phase of its
  // own and a song energy that names it.
  void SetUp() override {
    t::add_usuario(*c, "u1");
    sesion = t::add_sesion(*c, "u1");
    for (const std::string letter : {"a", "b", "c", "d", "e"}) {
      t::add_cancion(*c, {"song-" + letter, letter, 180.0, letter_energy(letter), "spotify:track:" + letter});
      t::add_archivo(*c, "song-" + letter, true, true);
      t::add_danza(*c, {"danza-" + letter, "Danza " + letter, {phase_of(letter)}, {}});
    }
  }

  // The items of the layout in the session, each with its letter's song and dance and its
  // letter as its notes.
  void place(const std::vector<Placed>& layout) {
    for (const Placed& p : layout)
      t::add_item(*c, sesion, static_cast<int>(p.posicion),
                  {{"id", fmt::format("'{}'", item_id(p.letter))},
                   {"cancion_id", fmt::format("'song-{}'", p.letter)},
                   {"danza_id", fmt::format("'danza-{}'", p.letter)},
                   {"notas", fmt::format("'{}'", p.letter)}});
  }
  static double letter_energy(const std::string& letter) { return (letter[0] - 'a' + 1) / 10.0; }
  static std::string letter_of_energy(double e) { return std::string(1, static_cast<char>('a' - 1 + std::lround(e * 10))); }
  static int phase_of(const std::string& letter) { return letter[0] - 'a' + 1; }
  static std::string letter_of_phase(int32_t fase) { return std::string(1, static_cast<char>('a' - 1 + fase)); }

  // The value of a result, kept for a loop over it.
  template <class T>
  static T got(Result<T> r) {
    return std::move(r).value();
  }
  // What `key` gives for each row, in the rows' order.
  template <class Rows, class Key>
  static Letters keys(const Rows& rows, const Key& key) {
    Letters out;
    for (const auto& r : rows) out.push_back(key(r));
    return out;
  }
  template <class T, class Key>
  static Letters keys(const Result<std::vector<T>>& rows, const Key& key) {
    return keys(rows.value(), key);
  }
  static std::string letter_of_id(const std::string& id) { return id.rfind("item-", 0) == 0 ? id.substr(5) : id; }
  Letters shown(const std::string& sid) {
    return keys(load_items_of_sesion(*c, sid), [](const ItemSesionView& v) { return letter_of_id(v.item.id); });
  }

  t::TestDb db;
  PooledConnection c = db.conn();
  std::string sesion;
};

TEST_F(ItemOrderTest, EveryReaderOfASessionsItemsGivesTheOneOrder) {
  place(kTiedLayout);
  struct Reader {
    std::string name;
    std::function<Letters()> read;
  };
  const std::vector<Reader> readers = {
      {"item list", [&] { return shown(sesion); }},
      {"items for copies and templates",
       [&] { return keys(load_items_by_posicion(*c, sesion), [](const ItemSesion& it) { return letter_of_id(it.id); }); }},
      {"exchange file",
       [&] { return keys(list_sesion_export_items(*c, sesion), [](const BiodanzaExportItem& it) { return *it.notas; }); }},
      {"M3U playlist", [&] { return keys(list_m3u_tracks(*c, sesion), [](const M3uTrack& it) { return it.titulo; }); }},
      {"Spotify links",
       [&] { return keys(list_sesion_link_items(*c, sesion), [](const SesionLinkItem& it) { return *it.titulo; }); }},
      {"Apple Music playlist",
       [&] { return keys(list_sesion_canciones_export(*c, sesion), [](const SesionCancionExport& it) { return it.titulo; }); }},
      {"songs without a file",
       [&] {
         t::exec_ok(*c, "SAVEPOINT sin_archivos");
         t::exec_ok(*c, "DELETE FROM archivo_audio_local");
         Letters out = keys(query_unmatched_songs(*c, sesion), [](const UnmatchedSong& it) { return it.cancion_titulo; });
         t::exec_ok(*c, "ROLLBACK TO sin_archivos");
         t::exec_ok(*c, "RELEASE sin_archivos");
         return out;
       }},
      {"energy curve of the summary",
       [&] {
         const auto facts = read_item_facts(*c, fmt::format("[\"{}\"]", sesion)).value();
         return keys(facts.at(sesion).energy_curve, letter_of_energy);
       }},
      {"duplicate",
       [&] {
         const Sesion copy = duplicate_sesion_rows(*c, sesion, "u1").value();
         return keys(load_items_of_sesion(*c, copy.id), [](const ItemSesionView& v) { return *v.item.notas; });
       }},
      {"template",
       [&] {
         return keys(save_sesion_as_plantilla(*c, sesion, "Plantilla", "u1").value().estructura,
                     [](const PlantillaItem& slot) { return letter_of_phase(slot.fase_curva_id.value()); });
       }},
  };
  for (const Reader& r : readers) EXPECT_EQ(r.read(), kTiedOrder) << r.name;
}

// A copy of a session whose items share positions lists them as the source does, whatever ids
// the copies draw, and a copy of one whose positions are distinct keeps them as they are.
TEST_F(ItemOrderTest, ACopyKeepsTheSourcesOrder) {
  place(kTiedLayout);
  const std::string distinct = t::add_sesion(*c, "u1", "Con huecos");
  for (const auto& [letter, posicion] : std::vector<std::pair<std::string, int>>{{"x", 0}, {"y", 7}, {"z", 3}})
    t::add_item(*c, distinct, posicion, {{"notas", fmt::format("'{}'", letter)}});
  for (int round = 0; round < 8; ++round) {
    const Sesion copy = duplicate_sesion_rows(*c, sesion, "u1").value();
    Letters notas;
    std::vector<int32_t> positions;
    for (const ItemSesionView& v : got(load_items_of_sesion(*c, copy.id))) {
      notas.push_back(*v.item.notas);
      positions.push_back(v.item.posicion);
    }
    EXPECT_EQ(notas, kTiedOrder) << round;
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2, 3, 4})) << round;
  }
  const Sesion copy = duplicate_sesion_rows(*c, distinct, "u1").value();
  std::vector<std::pair<std::string, int32_t>> kept;
  for (const ItemSesionView& v : got(load_items_of_sesion(*c, copy.id))) kept.emplace_back(*v.item.notas, v.item.posicion);
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, int32_t>>{{"x", 0}, {"z", 3}, {"y", 7}}));
}

// The writes that place items from the positions of their neighbours, on a session whose items
// share positions: the items they leave keep the order they were shown in, and every item whose
// position changed is recorded with its new one.
TEST_F(ItemOrderTest, WritesThatMoveItemsKeepTheShownOrderOfTiedItems) {
  constexpr int64_t kTop = std::numeric_limits<int32_t>::max();
  struct Case {
    std::string name;
    std::vector<Placed> layout;
    // Runs the write; answers the letter of the item it adds, if any.
    std::function<std::string(ItemOrderTest&)> write;
    Letters after;
  };
  const auto add_at = [](int32_t posicion) {
    return [posicion](ItemOrderTest& f) {
      return letter_of_id(insert_item_sesion_at_position(*f.c, f.sesion, posicion, "song-a", utc_now_iso()).value());
    };
  };
  const auto remove = [](const std::string& letter) {
    return [letter](ItemOrderTest& f) {
      delete_item(*f.c, item_id(letter)).value();
      return std::string();
    };
  };
  const auto append = [](ItemOrderTest& f) {
    return letter_of_id(create_item(*f.c, {.sesion_id = f.sesion}).value().id);
  };
  const std::vector<Case> cases = {
      {"delete an item before a shared position", kTiedLayout, remove("c"), {"e", "d", "a", "b"}},
      {"delete the first item", kTiedLayout, remove("e"), {"c", "d", "a", "b"}},
      {"delete the last item", kTiedLayout, remove("b"), {"e", "c", "d", "a"}},
      {"add after the last", kTiedLayout, append, {"e", "c", "d", "a", "b", "+"}},
      {"add after the last at the top of the range", {{"e", 0}, {"d", 1}, {"c", 1}, {"b", kTop}, {"a", kTop}}, append,
       {"e", "c", "d", "a", "b", "+"}},
      {"add at a shared position", kTiedLayout, add_at(1), {"e", "+", "c", "d", "a", "b"}},
      {"add behind a shared position", kTiedLayout, add_at(2), {"e", "c", "d", "+", "a", "b"}},
      {"add at the top of the range", {{"e", 0}, {"d", 1}, {"c", 1}, {"b", kTop}, {"a", kTop}}, add_at(1),
       {"e", "+", "c", "d", "a", "b"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    t::exec_ok(*c, "DELETE FROM item_sesion");
    place(k.layout);
    t::clear_outbox(*c);
    std::map<std::string, int32_t> before;
    for (const ItemSesionView& v : got(load_items_of_sesion(*c, sesion))) before[v.item.id] = v.item.posicion;

    const std::string added = k.write(*this);
    Letters expected = k.after;
    for (std::string& l : expected)
      if (l == "+") l = added;
    EXPECT_EQ(shown(sesion), expected);

    std::map<std::string, int32_t> recorded;
    for (const t::OutboxEntry& e : t::outbox(*c))
      if (e.tipo == "item_sesion" && e.op != "eliminar") recorded[e.id] = json::parse(e.datos).at("posicion").get<int32_t>();
    for (const ItemSesionView& v : got(load_items_of_sesion(*c, sesion))) {
      const auto was = before.find(v.item.id);
      if (was != before.end() && was->second == v.item.posicion) continue;
      const auto r = recorded.find(v.item.id);
      ASSERT_NE(r, recorded.end()) << v.item.id << " moved unrecorded";
      EXPECT_EQ(r->second, v.item.posicion) << v.item.id;
    }
  }
}

}  // namespace
}  // namespace marvolt::db
