/*
 * Checks that codec::to_sorted_text gives, byte for byte, the text obtained by building a record's
 * JSON tree, sorting its keys and dumping it. The sample records pass through both routes, alone
 * and with extra members added, replaced or left out. One literal text pins the format itself, so
 * the two routes can't drift together unnoticed there. Text that is not UTF-8 must make both
 * routes throw with the same message.
 */
#include "core/json_sorted_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace marvolt::testing_sorted_text {

enum class Tono { Grave, Agudo };

struct Marca {
  double inicio = 0;
  // Without kOmitNull an empty optional is still written, as "fin":null; an empty titulo drops its
  // key.
  std::optional<double> fin;
};

struct Nota {
  std::string zeta;
  int32_t alfa = 0;
};

struct Pieza {
  std::string id;
  std::optional<std::string> titulo;
  Marca marca;
  Nota nota;
  std::vector<Nota> notas;
  json extra;
  std::optional<int64_t> grande;
  bool activa = false;
  Tono tono = Tono::Grave;
  uint64_t contador = 0;
};

}  // namespace marvolt::testing_sorted_text

MV_ENUM_TEXTS(marvolt::testing_sorted_text::Tono, (Grave, "grave"), (Agudo, "agudo"));
MV_RECORD(marvolt::testing_sorted_text::Marca, inicio, fin);
MV_RECORD(marvolt::testing_sorted_text::Nota, zeta, alfa);
// Keys in no order: an upper-case one, one past ASCII, an inline record among them.
MV_RECORD(marvolt::testing_sorted_text::Pieza, id, (titulo, kOmitNull), (marca, kInline), nota, notas, extra,
          grande, (activa, "Ñandú"), (tono, "Tono"), contador);

namespace marvolt::testing_sorted_text {
namespace {

// What the outbox wrote before: the tree, its sorted copy, its text.
std::string through_the_tree(const Pieza& p, std::initializer_list<codec::ExtraMember> extra = {}) {
  json tree = codec::write(p);
  // A discarded value marks a key to remove, and erasing an absent key does nothing. Any other
  // value overwrites the record's member or adds one.
  for (const auto& e : extra)
    if (e.value.is_discarded())
      tree.erase(std::string(e.key));
    else
      tree[std::string(e.key)] = e.value;
  // The strict handler throws on malformed UTF-8, which the failure test relies on; with ASCII
  // escaping off, "Ñandú" stays as raw bytes.
  return sorted_keys(tree).dump(-1, ' ', false, json::error_handler_t::strict);
}

std::vector<Pieza> piezas() {
  Pieza filled;
  filled.id = "p-1";
  filled.titulo = "Ronda \"de\" la\tvida\n\\ é 中 \x01";
  filled.marca = {0.1, 1e300};
  filled.nota = {"z", -7};
  filled.notas = {{"b", 2}, {"a", 1}};
  // Keys are out of order at each level, including an object inside an array, so sorting just the
  // top level would show.
  filled.extra = {{"b", 1}, {"a", {{"d", json::array({3, json{{"y", 1}, {"x", 2}}})}, {"c", nullptr}}}};
  filled.grande = std::numeric_limits<int64_t>::min();
  filled.activa = true;
  filled.tono = Tono::Agudo;
  filled.contador = std::numeric_limits<uint64_t>::max();
  Pieza odd_numbers;
  // The library dumps NaN and infinity as null, but keeps the sign of -0.0.
  odd_numbers.marca = {-0.0, std::nan("")};
  odd_numbers.extra = json::array();
  Pieza infinite;
  infinite.marca = {std::numeric_limits<double>::infinity(), 3.0};
  // Present but empty, unlike the absent titulo in Pieza{}.
  infinite.titulo = "";
  return {Pieza{}, filled, odd_numbers, infinite};
}

TEST(SortedTextTest, IsTheTextOfTheSortedTree) {
  for (const Pieza& p : piezas()) {
    EXPECT_EQ(codec::to_sorted_text(p), through_the_tree(p));
    // Members beside the record's own, and one in place of the record's.
    EXPECT_EQ(codec::to_sorted_text(p, {{"eliminado", true}, {"eliminado_at", nullptr}}),
              through_the_tree(p, {{"eliminado", true}, {"eliminado_at", nullptr}}));
    EXPECT_EQ(codec::to_sorted_text(p, {{"zz", json{{"b", 1}, {"a", 2}}}, {"id", "otro"}, {"a", 0}}),
              through_the_tree(p, {{"zz", json{{"b", 1}, {"a", 2}}}, {"id", "otro"}, {"a", 0}}));
    // Members left out: the record's own, an inline record's field, one the record lacks.
    const auto left_out = {codec::ExtraMember::left_out("notas"), codec::ExtraMember::left_out("inicio"),
                           codec::ExtraMember::left_out("zz"), codec::ExtraMember{"a", 0}};
    EXPECT_EQ(codec::to_sorted_text(p, left_out), through_the_tree(p, left_out));
  }
  // Order follows the bytes of the written names: 'T' (0x54) precedes lower case, and "Ñ" (0xC3
  // first) comes last. Marca's fin and inicio sort among the outer keys because it is inline.
  EXPECT_EQ(codec::to_sorted_text(Pieza{}),
            R"({"Tono":"grave","contador":0,"extra":null,"fin":null,"grande":null,"id":"","inicio":0.0,)"
            R"("nota":{"alfa":0,"zeta":""},"notas":[],"Ñandú":false})");
}

TEST(SortedTextTest, TextThatIsNotUtf8FailsAsTheTreesDump) {
  // A byte no sequence can start with, a sequence cut short, and an encoded surrogate.
  for (const char* bad : {"\xff", "ok \xc3", "\xed\xa0\x80"}) {
    Pieza in_a_member;
    in_a_member.id = bad;
    Pieza in_a_list;
    in_a_list.notas = {{bad, 1}};
    for (const Pieza& p : {in_a_member, in_a_list}) {
      std::string expected;
      try {
        (void)through_the_tree(p);
        ADD_FAILURE() << "the tree's dump took it";
      } catch (const json::exception& e) {
        expected = e.what();
      }
      try {
        (void)codec::to_sorted_text(p);
        ADD_FAILURE() << "the text writer took it";
      } catch (const json::exception& e) {
        // Expected is a std::string, so this compares contents, not pointers.
        EXPECT_EQ(e.what(), expected);
      }
    }
  }
}

}  // namespace
}  // namespace marvolt::testing_sorted_text
