// Result rows read into records. A record is described once, by its struct and its MV_RECORD;
// that description also gives the reader that fills the struct from a row by position and the
// select list that puts the columns there, so the SQL and the reader cannot drift apart.
//
// How to add a record with its row reader: declare it once, in its header, and nothing else.
//
//   struct Tag { std::string id; std::optional<std::string> color; bool fijo = false; };
//   MV_RECORD(marvolt::db::Tag, id, color, fijo);
//
//   // the queries select its columns (in field order, under the alias) and read them
//   static const std::string sql = fmt::format("SELECT {} FROM tag t WHERE t.id = ?1", column_list<Tag, "t">());
//   auto tag = MV_TRY(query_optional(c, sql, read_row<Tag>, id));
//
// Each field's type gives its read, as Row::get does it: std::optional for a column that may be
// NULL, bool from an INTEGER, integers range-checked, floating types, texts and blobs. A field
// that is itself a record with a row reads that row from its columns, in place (its select list
// is the inner record's, under the same alias); as a std::optional it is none when the inner
// row's first column is NULL. A statement with other columns in front reads the record with
// read_row<T>(r, first); row_width<T> is where the columns behind it start. A statement whose
// columns are computed keeps its own select list and still reads with read_row<T>.
//
// Only when the row is not the described fields under their own names, state the difference
// once, right after the MV_RECORD (so every reader of the record sees it):
//   - some columns are expressions, the order stays the record's; each is written as it goes into
//     the select list, with the alias its statements use:
//       MV_ROW_EXPRESSIONS(marvolt::db::Tag, (color, "COALESCE(t.color, t.color_default) AS color"));
//   - the columns come in another order, or some fields are not columns (they keep their
//     defaults): the members in column order, each a name or a (member, "expression"):
//       MV_ROW(marvolt::db::Tag, id, fijo, color);
//     A struct that has no JSON form is described by its MV_ROW alone.
//   - some columns hold their field in another form (a JSON text, a joined list, a path): each
//     such field names the function that makes it from the column, whose parameter type is the
//     column's read; this holds with either statement above or none:
//       std::optional<std::string> color_of(const std::optional<std::string>& stored);
//       MV_ROW_DECODED(marvolt::db::Tag, (color, marvolt::db::color_of));
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/json_codec.hpp"
#include "core/pp_for_each.hpp"
#include "db/connection.hpp"

namespace marvolt::db {

// One column of a row: a column name (qualified by the statement's alias) or a whole expression.
template <class T, class M>
struct RowColumn {
  std::string_view sql;
  M T::*member;
  bool expression = false;
};

template <class T, class M>
constexpr RowColumn<T, M> row_column(std::string_view name, M T::*member) {
  return {name, member, false};
}
template <class T, class M>
constexpr RowColumn<T, M> row_expression(std::string_view sql, M T::*member) {
  return {sql, member, true};
}

// A field read through a function of its column.
template <class T, class M, class F>
struct RowDecoder {
  M T::*member;
  F decode;
};

template <class T, class M, class F>
constexpr RowDecoder<T, M, F> row_decoder(M T::*member, F decode) {
  return {member, decode};
}

template <class T>
struct RowLayout;  // static constexpr auto columns = std::tuple{row_column(...), ...}; see MV_ROW
template <class T>
struct RowExpressions;  // the same, for the fields that MV_ROW_EXPRESSIONS states
template <class T>
struct RowDecoders;  // static constexpr auto columns = std::tuple{row_decoder(...), ...}; see MV_ROW_DECODED

template <class T, class = void>
struct has_row_layout : std::false_type {};
template <class T>
struct has_row_layout<T, std::void_t<decltype(RowLayout<T>::columns)>> : std::true_type {};
template <class T, class = void>
struct has_row_expressions : std::false_type {};
template <class T>
struct has_row_expressions<T, std::void_t<decltype(RowExpressions<T>::columns)>> : std::true_type {};
template <class T, class = void>
struct has_row_decoders : std::false_type {};
template <class T>
struct has_row_decoders<T, std::void_t<decltype(RowDecoders<T>::columns)>> : std::true_type {};

// The types Row::get reads.
template <class M>
inline constexpr bool is_column_type = std::is_arithmetic_v<M> || std::is_same_v<M, std::string> ||
                                       std::is_same_v<M, Blob> || std::is_same_v<M, Value>;
template <class M>
inline constexpr bool is_column_type<std::optional<M>> = is_column_type<M>;

// A record read in place from the columns of its own row.
template <class M>
inline constexpr bool is_row_record = !is_column_type<M> && (codec::is_record<M>::value || has_row_layout<M>::value);
template <class M>
inline constexpr bool is_row_record<std::optional<M>> = is_row_record<M>;

namespace detail {
template <class T, class M, class N>
constexpr bool same_member(M T::*a, N T::*b) {
  if constexpr (std::is_same_v<M, N>) return a == b;
  else return false;
}

// A described field as a column: its key, or the expression MV_ROW_EXPRESSIONS gives it. A
// record member written inline in JSON (codec::InlineField) is an inner record here as any other.
template <class T, class M, template <class, class> class F>
constexpr RowColumn<T, M> column_of(const F<T, M>& f) {
  RowColumn<T, M> c{f.key, f.member, false};
  if constexpr (has_row_expressions<T>::value) {
    std::apply(
        [&](const auto&... e) {
          ((same_member(e.member, f.member) ? void(c = RowColumn<T, M>{e.sql, f.member, true}) : void()), ...);
        },
        RowExpressions<T>::columns);
  }
  return c;
}

template <class T, class E>
constexpr bool names_a_field(const E& e) {
  return std::apply([&](const auto&... f) { return (same_member(e.member, f.member) || ...); },
                    codec::Record<T>::fields);
}

template <class T>
constexpr bool expressions_name_fields() {
  if constexpr (!has_row_expressions<T>::value) {
    return true;
  } else {
    return std::apply([](const auto&... e) { return (names_a_field<T>(e) && ...); }, RowExpressions<T>::columns);
  }
}

inline constexpr size_t kNoDecoder = static_cast<size_t>(-1);

// Where MV_ROW_DECODED lists the member, or kNoDecoder.
template <class T, class M>
constexpr size_t decoder_of(M T::*member) {
  if constexpr (!has_row_decoders<T>::value) {
    return kNoDecoder;
  } else {
    return std::apply(
        [&](const auto&... d) {
          size_t at = kNoDecoder, i = 0;
          (((same_member(d.member, member) && at == kNoDecoder) ? void(at = i) : void(), ++i), ...);
          return at;
        },
        RowDecoders<T>::columns);
  }
}

// The record a nested field reads, itself or within its std::optional.
template <class M>
struct row_record_of {
  using type = M;
};
template <class M>
struct row_record_of<std::optional<M>> {
  using type = M;
};
template <class M>
using row_record_t = typename row_record_of<M>::type;

// The type a decoder's column is read as: its parameter's.
template <class F>
struct decoded_column;
template <class R, class A>
struct decoded_column<R (*)(A)> {
  using type = std::remove_cvref_t<A>;
};
template <class R, class A>
struct decoded_column<R (*)(A) noexcept> : decoded_column<R (*)(A)> {};
}  // namespace detail

// The row of T: its MV_ROW, else every field of its record description, named by its key.
template <class T>
constexpr auto row_columns() {
  if constexpr (has_row_layout<T>::value) {
    return RowLayout<T>::columns;
  } else {
    static_assert(codec::is_record<T>::value, "a row reader needs the record's MV_RECORD (or an MV_ROW)");
    static_assert(detail::expressions_name_fields<T>(), "MV_ROW_EXPRESSIONS names a field the record does not describe");
    return std::apply([](const auto&... f) { return std::tuple{detail::column_of(f)...}; }, codec::Record<T>::fields);
  }
}

namespace detail {
template <class T, class D>
constexpr bool names_a_column(const D& d) {
  return std::apply([&](const auto&... c) { return (same_member(d.member, c.member) || ...); }, row_columns<T>());
}

template <class T>
constexpr bool decoders_name_columns() {
  if constexpr (!has_row_decoders<T>::value) {
    return true;
  } else {
    return std::apply([](const auto&... d) { return (names_a_column<T>(d) && ...); }, RowDecoders<T>::columns);
  }
}
}  // namespace detail

template <class T>
struct RowReader;

// How many columns T's row takes: a statement's further columns start there.
template <class T>
inline constexpr int row_width = RowReader<T>::width();

// Reads T from the row's columns `first`, `first + 1`, … in row order. A column that does not
// read as its field's type fails the query as Row::get does.
template <class T>
struct RowReader {
  static_assert(detail::decoders_name_columns<T>(), "MV_ROW_DECODED names a field that is not a column of the row");
  static constexpr auto kColumns = row_columns<T>();

  T operator()(const Row& r, int first = 0) const {
    T out{};
    read_into(r, first, out);
    return out;
  }

  // The same read into a record made already, each field filled in place.
  static void read_into(const Row& r, int first, T& out) {
    read_fields(r, first, out, std::make_index_sequence<std::tuple_size_v<decltype(kColumns)>>{});
  }

  static constexpr int width() {
    return std::apply([](const auto&... c) { return (0 + ... + width_of(c)); }, kColumns);
  }

 private:
  template <class C>
  static constexpr int width_of(const C& c) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(c.member))>;
    if constexpr (is_row_record<M>) {
      if (detail::decoder_of<T>(c.member) == detail::kNoDecoder) return row_width<detail::row_record_t<M>>;
    }
    return 1;
  }

  template <size_t... I>
  static void read_fields(const Row& r, int at, T& out, std::index_sequence<I...>) {
    ((at += read_field<I>(r, at, out)), ...);
  }

  // Reads the I-th column's field at `at`; answers how many columns it took.
  template <size_t I>
  static int read_field(const Row& r, int at, T& out) {
    constexpr auto column = std::get<I>(kColumns);
    constexpr size_t decoder = detail::decoder_of<T>(column.member);
    auto& field = out.*(column.member);
    using M = std::remove_cvref_t<decltype(field)>;
    if constexpr (decoder != detail::kNoDecoder) {
      constexpr auto decode = std::get<decoder>(RowDecoders<T>::columns).decode;
      field = decode(r.get<typename detail::decoded_column<std::remove_const_t<decltype(decode)>>::type>(at));
      return 1;
    } else if constexpr (is_column_type<M>) {
      r.get(at, field);
      return 1;
    } else if constexpr (is_row_record<M>) {
      using R = detail::row_record_t<M>;
      if constexpr (!std::is_same_v<R, M>) {
        if (r.is_null(at)) field.reset();
        else RowReader<R>::read_into(r, at, field ? *field : field.emplace());
      } else {
        RowReader<R>::read_into(r, at, field);
      }
      return row_width<R>;
    } else {
      static_assert(is_column_type<M>, "this field is not a column: leave it out of the row with MV_ROW, or decode it");
      return 1;
    }
  }
};

template <class T>
inline constexpr RowReader<T> read_row{};

// A statement's table alias as a template argument: column_list<Sesion, "s">().
template <size_t N>
struct Alias {
  char text[N]{};
  constexpr Alias(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace detail {
// Writes "a.x, a.y, …" into `out` when given, and answers its length either way.
template <class T>
constexpr size_t write_column_list(std::string_view alias, char* out) {
  size_t n = 0;
  auto put = [&](std::string_view s) {
    if (out) std::copy(s.begin(), s.end(), out + n);
    n += s.size();
  };
  std::apply(
      [&](const auto&... c) {
        (([&] {
           if (n > 0) put(", ");
           using M = std::remove_cvref_t<decltype(std::declval<T&>().*(c.member))>;
           if constexpr (is_row_record<M>) {
             if (!c.expression && decoder_of<T>(c.member) == kNoDecoder) {
               n += write_column_list<row_record_t<M>>(alias, out ? out + n : nullptr);
               return;
             }
           }
           if (!c.expression && !alias.empty()) {
             put(alias);
             put(".");
           }
           put(c.sql);
         }()),
         ...);
      },
      row_columns<T>());
  return n;
}

template <class T, Alias A>
inline constexpr auto column_list_text = [] {
  std::array<char, write_column_list<T>(A.view(), nullptr) + 1> out{};
  write_column_list<T>(A.view(), out.data());
  return out;
}();
}  // namespace detail

// The select list of T's row, each column qualified by the alias (none when empty); fixed at
// compile time.
template <class T, Alias A = "">
constexpr std::string_view column_list() {
  return {detail::column_list_text<T, A>.data(), detail::column_list_text<T, A>.size() - 1};
}

}  // namespace marvolt::db

// An entry of MV_ROW is a member name, or a parenthesised (member, "expression").
#define MV_ROW_ENTRY_0_(T, m) ::marvolt::db::row_column(#m, &T::m),
#define MV_ROW_ENTRY_1_(T, e) MV_ROW_EXPRESSION_I_(T, MV_PP_UNPAREN e)
#define MV_ROW_EXPRESSION_I_(T, ...) MV_ROW_EXPRESSION_(T, __VA_ARGS__)
#define MV_ROW_EXPRESSION_(T, m, sql) ::marvolt::db::row_expression(sql, &T::m),
#define MV_ROW_ENTRY_(T, e) MV_PP_BY_PAREN(MV_ROW_ENTRY_, e)(T, e)

// Gives some fields of a record, in its described order, a column that is an expression.
#define MV_ROW_EXPRESSIONS(T, ...)                                                       \
  template <>                                                                            \
  struct marvolt::db::RowExpressions<T> {                                                \
    static constexpr auto columns = std::tuple{MV_FOR_EACH(MV_ROW_ENTRY_1_, T, __VA_ARGS__)}; \
  }

// Reads some fields of a record through a function of their column (see above).
#define MV_ROW_DECODER_(T, e) MV_ROW_DECODER_I_(T, MV_PP_UNPAREN e)
#define MV_ROW_DECODER_I_(T, ...) MV_ROW_DECODER_II_(T, __VA_ARGS__)
#define MV_ROW_DECODER_II_(T, m, f) ::marvolt::db::row_decoder(&T::m, &f),
#define MV_ROW_DECODED(T, ...)                                                              \
  template <>                                                                               \
  struct marvolt::db::RowDecoders<T> {                                                      \
    static constexpr auto columns = std::tuple{MV_FOR_EACH(MV_ROW_DECODER_, T, __VA_ARGS__)}; \
  }

// States the row of a record whose columns are not its described fields in order (see above).
#define MV_ROW(T, ...)                                                                   \
  template <>                                                                            \
  struct marvolt::db::RowLayout<T> {                                                     \
    static constexpr auto columns = std::tuple{MV_FOR_EACH(MV_ROW_ENTRY_, T, __VA_ARGS__)}; \
  }
