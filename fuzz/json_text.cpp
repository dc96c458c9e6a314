// JSON text from outside: the back end's own reader against the library's, the record codec's
// reads in both forms, and the direct text writer against the tree's dump.
#include "fuzz/fuzz_support.hpp"

#include "core/json_codec.hpp"
#include "core/json_tree.hpp"
#include "db/queries/item_playback.hpp"

using marvolt::json;
namespace codec = marvolt::codec;

namespace {

// A record read from the value writes a text that reads back as the same record.
template <class T>
void read_write_read(const json& value) {
  auto read = codec::read<T>(value);
  if (!read) return;
  const json written = codec::write(*read);
  auto again = codec::read<T>(written);
  MV_FUZZ_CHECK(again.has_value(), "a written record does not read back: {}", written.dump());
  MV_FUZZ_CHECK(*again == *read, "a record changed on its way back: {}", written.dump());

  std::string text;
  codec::TextWriter w(text);
  codec::write_text(w, *read);
  MV_FUZZ_CHECK(text == written.dump(), "direct text {} is not the tree's {}", text, written.dump());
}

void check_writer(std::string_view bytes) {
  // Any bytes as a string value, invalid UTF-8 replaced, as the log and the replies write them.
  std::string direct;
  codec::TextWriter w(direct, json::error_handler_t::replace);
  w.string(bytes);
  const std::string tree = json(std::string(bytes)).dump(-1, ' ', false, json::error_handler_t::replace);
  MV_FUZZ_CHECK(direct == tree, "string text {} is not the tree's {}", direct, tree);
}

}  // namespace

void marvolt_fuzz_one(std::string_view bytes) {
  check_writer(bytes);

  auto parsed = marvolt::parse_json(bytes);
  auto library = marvolt::read_json_through_library(bytes);
  MV_FUZZ_CHECK(parsed.has_value() == library.has_value(), "parse_json and the library disagree on acceptance");
  if (auto direct = marvolt::read_json_directly(bytes)) {
    MV_FUZZ_CHECK(library.has_value(), "the direct reader took text the library refuses");
    MV_FUZZ_CHECK(*direct == *library, "the direct reader read {} where the library read {}", direct->dump(),
                  library->dump());
  }
  if (!parsed) return;
  json value = std::move(*parsed);

  // The dump of what was read reads back as the same value.
  const std::string dumped = value.dump(-1, ' ', false, json::error_handler_t::replace);
  auto again = marvolt::parse_json(dumped);
  MV_FUZZ_CHECK(again.has_value(), "a dumped value does not read back: {}", dumped);
  MV_FUZZ_CHECK(*again == value, "a dumped value reads back as another: {}", dumped);

  std::string text;
  codec::TextWriter w(text, json::error_handler_t::replace);
  w.value(value);
  MV_FUZZ_CHECK(text == dumped, "the writer's value text is not the dump");

  read_write_read<marvolt::db::ItemPlayback>(value);
  read_write_read<marvolt::db::ItemMuestra>(value);
  read_write_read<std::vector<std::optional<std::string>>>(value);
  read_write_read<std::optional<int64_t>>(value);

  json collapsed = value;
  marvolt::collapse_duplicate_keys(collapsed, true);
  json sorted = marvolt::sorted_keys(collapsed);
  json in_place = value;
  marvolt::collapse_and_sort_keys(in_place);
  MV_FUZZ_CHECK(in_place == sorted, "collapse_and_sort_keys is not the collapse and then the sort");
}

void marvolt_fuzz_seeds(marvolt::fuzz::Seeds& out) {
  marvolt::db::ItemPlayback playback;
  playback.marcador_fin_seg = 182.25;
  playback.fade_in_activo = true;
  playback.fade_in_segundos = 1.5;
  playback.bucle_repeticiones = 3;
  const json as_object = codec::write(playback);
  out.add("item_playback_object", as_object.dump());
  json as_array = json::array();
  for (const auto& [key, member] : as_object.items()) as_array.push_back(member);
  out.add("item_playback_array", as_array.dump());
  out.add("muestra", codec::write(marvolt::db::ItemMuestra{}).dump(2));
  out.add("request", json{{"id", 7}, {"cmd", "list_danzas"}, {"args", {{"filter", {{"nivel_ids", {2}}}}}}}.dump());
  out.add("texts", json::array({"", "ñandú", "\u00e9\u0301", "\t\"quoted\"\\", nullptr, 1e300, -0.0, 18446744073709551615ull})
                       .dump());
  out.add("duplicate_keys", R"({"a":1,"b":{"c":2,"c":3},"a":[{"z":1,"y":2}]})");
}
