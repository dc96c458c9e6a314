// The JSON record codec: one description per type gives both directions.
//
// Reading is strict in the way the front end and stored files expect: integers must be
// written without fraction or exponent and fit their type; an optional takes "none" when its
// member is absent or null; members nobody reads are ignored; a record reads from an object
// or from an array holding its fields in declaration order; a field given twice in an object is
// refused. Failures are texts that describe the mismatch ("invalid type: null, expected a
// string", "missing field `titulo`", "duplicate field `posicion`").
// Writing keeps declaration order. A FailurePath open around a read tells where inside the value
// the read failed ("input.alumnos[2].nombre").
//
//   struct Filtro { std::optional<std::string> texto; int32_t limite = 0; };
//   MV_RECORD(Filtro, texto, limite);
//
// An entry is a member, or a parenthesised member followed by what sets it apart: a key of its
// own (a string literal) and flags (`kDefault`: the member may be absent and then keeps its
// default; `kOmitNull`), in any order:
//   MV_RECORD(Sesion, id, (notas_publicas, kDefault), (imagen, "imagen_url", kDefault));
// MV_RECORD_CAMEL gives each member the key of its name in camelCase (`linea_vivencia_id` is
// "lineaVivenciaId"; an underscore is dropped and the character behind it raised), worked out
// at compile time; its entries take the same exceptions:
//   MV_RECORD_CAMEL(PayloadDanza, id, (categorias, kDefault), (es_oficial, "oficial"));
// A member that is itself a record may be written inline, `(member, kInline)`: its fields (by its
// own description) sit in the outer object, and in the outer array form, in the member's place,
// as if the outer record declared them there; it takes no key or flags of its own. The row
// reader (db/row_reader.hpp) reads such a member from the outer row's columns as it reads every
// inner record.
//   MV_RECORD(ItemSesion, id, notas, (playback, kInline), fase_curva_id);
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json_tree.hpp"
#include "core/pp_for_each.hpp"

namespace marvolt::codec {

template <class T>
using ReadResult = std::expected<T, std::string>;

inline std::unexpected<std::string> mismatch(std::string text) { return std::unexpected(std::move(text)); }

// How a JSON value is named in a mismatch text.
std::string describe(const json& v);
std::string invalid_type(const json& v, std::string_view expected);

// ---- where a read failed -------------------------------------------------------------------
//
// While a FailurePath is open on a thread, records, lists and maps note the key or index of the
// member whose read failed (for a missing or repeated field, its key), innermost first as the
// failure travels out, so that the reader of a command argument can name the field that failed.
// Nothing is noted while none is open. A reader that recovers from a member's failure and reads
// on would leave that member's notes behind; the readers of this codec never do.
class FailurePath {
 public:
  FailurePath();
  ~FailurePath();
  FailurePath(const FailurePath&) = delete;
  FailurePath& operator=(const FailurePath&) = delete;

  // The path of the value that failed, below `root`: "root.alumnos[2].nombre", or `root` when
  // the value failed as a whole.
  std::string below(std::string_view root) const;

 private:
  friend void note_failed_key(std::string_view key);
  friend void note_failed_index(size_t index);
  FailurePath* outer_;
  std::vector<std::string> segments_;  // ".key" or "[index]", innermost first
};

void note_failed_key(std::string_view key);
void note_failed_index(size_t index);

template <class T, class Enable = void>
struct Codec;  // static ReadResult<T> read(const json&); static json write(const T&);

template <class T>
ReadResult<T> read(const json& v) {
  return Codec<T>::read(v);
}
template <class T>
json write(const T& v) {
  return Codec<T>::write(v);
}

// ---- writing the JSON text directly --------------------------------------------------------
//
// The text of a value is the very text of write(v).dump() (with the same treatment of invalid
// UTF-8), written without building the tree first: a reply of thousands of records is written
// in one pass into one buffer. A Codec gives `static void write_text(TextWriter&, const T&)`
// beside its write; one that gives none is written through its tree.
class TextWriter {
 public:
  // Where a writer hands on the text it has gathered; it empties the buffer.
  using Drain = void (*)(void* context, std::string& text);

  explicit TextWriter(std::string& out, json::error_handler_t invalid_utf8 = json::error_handler_t::strict)
      : out_(out), invalid_utf8_(invalid_utf8) {}
  // A writer that hands the text to `drain` at the end of a list element once `chunk` bytes or
  // more have gathered, so that a long text passes through a buffer of about that size. What
  // is left when the value ends stays in `out`.
  TextWriter(std::string& out, json::error_handler_t invalid_utf8, Drain drain, void* context, size_t chunk)
      : out_(out), invalid_utf8_(invalid_utf8), drain_(drain), context_(context), chunk_(chunk) {}

  void null() { out_.append("null"); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void integer(int64_t i);
  void integer(uint64_t u);
  // As the tree writes a double: the shortest text that reads back the same; null when not finite.
  void number(double d);
  void string(std::string_view s);
  // Bytes as a string of their base64 text, encoded straight into the text.
  void base64(const uint8_t* bytes, size_t size);
  void key(std::string_view k);
  // A record's member key, after a comma unless it is the first.
  void member_key(std::string_view k, bool first);
  void put(char c) { out_.push_back(c); }
  // Text that is already JSON, such as a record's member key made once (detail::KeyTexts).
  void raw(std::string_view text) { out_.append(text); }
  // A member's ready key (`,"key":` or `"key":`) and its value, in one write where the value
  // needs no escape: a list of records is mostly short keys and values.
  void keyed_string(std::string_view key, std::string_view s);
  void keyed_integer(std::string_view key, int64_t i);
  void keyed_integer(std::string_view key, uint64_t u);
  void keyed_boolean(std::string_view key, bool b) { keyed_literal(key, b ? std::string_view("true") : "false"); }
  void keyed_null(std::string_view key) { keyed_literal(key, "null"); }
  // A value that already is a tree.
  void value(const json& v);
  // The end of a list element: where the text gathered so far may be handed on.
  void element_end() {
    if (drain_ != nullptr && out_.size() >= chunk_) drain_(context_, out_);
  }

 private:
  // Appends lead, the text quoted and tail in one write when the text needs no escape.
  bool quoted_plain(std::string_view lead, std::string_view s, std::string_view tail);
  void keyed_literal(std::string_view key, std::string_view literal);

  std::string& out_;
  json::error_handler_t invalid_utf8_;
  Drain drain_ = nullptr;
  void* context_ = nullptr;
  size_t chunk_ = 0;
};

template <class T>
concept HasTextWriter = requires(TextWriter& w, const T& v) { Codec<T>::write_text(w, v); };

template <class T>
void write_text(TextWriter& w, const T& v) {
  if constexpr (HasTextWriter<T>) Codec<T>::write_text(w, v);
  else w.value(Codec<T>::write(v));
}

template <class T>
concept HasKeyedTextWriter = requires(TextWriter& w, std::string_view key, const T& v) {
  Codec<T>::write_keyed_text(w, key, v);
};

// A record member's ready key (see TextWriter::keyed_string) followed by its value's text.
template <class T>
void write_keyed_text(TextWriter& w, std::string_view key, const T& v) {
  if constexpr (HasKeyedTextWriter<T>) {
    Codec<T>::write_keyed_text(w, key, v);
  } else {
    w.raw(key);
    write_text(w, v);
  }
}

// The text of a list whose elements `for_each` hands one by one to the callable it is given, as
// a std::vector of them is written: a list kept in another form writes the same text.
template <class ForEach>
void write_list_text(TextWriter& w, ForEach&& for_each) {
  w.put('[');
  bool first = true;
  for_each([&](const auto& e) {
    if (!first) w.put(',');
    first = false;
    write_text(w, e);
    w.element_end();
  });
  w.put(']');
}

// The text of write(v).dump(-1, ' ', false, invalid_utf8).
template <class T>
std::string to_text(const T& v, json::error_handler_t invalid_utf8 = json::error_handler_t::strict) {
  std::string out;
  TextWriter w(out, invalid_utf8);
  write_text(w, v);
  return out;
}

// ---- scalars -------------------------------------------------------------------------------

template <>
struct Codec<bool> {
  static ReadResult<bool> read(const json& v) {
    if (!v.is_boolean()) return mismatch(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
  static json write(bool b) { return b; }
  static void write_text(TextWriter& w, bool b) { w.boolean(b); }
  static void write_keyed_text(TextWriter& w, std::string_view key, bool b) { w.keyed_boolean(key, b); }
};

template <>
struct Codec<std::string> {
  static ReadResult<std::string> read(const json& v) {
    if (!v.is_string()) return mismatch(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
  static json write(const std::string& s) { return s; }
  static void write_text(TextWriter& w, const std::string& s) { w.string(s); }
  static void write_keyed_text(TextWriter& w, std::string_view key, const std::string& s) { w.keyed_string(key, s); }
};

// Bytes whose JSON form is their base64 text, such as a stored photo in a reply: the text is
// encoded straight into the reply's, with no copy of it in between. Reading takes the standard
// alphabet with canonical padding only.
struct Base64Bytes {
  std::vector<uint8_t> bytes;
  bool operator==(const Base64Bytes&) const = default;
};

template <>
struct Codec<Base64Bytes> {
  static ReadResult<Base64Bytes> read(const json& v);
  static json write(const Base64Bytes& b);
  static void write_text(TextWriter& w, const Base64Bytes& b) { w.base64(b.bytes.data(), b.bytes.size()); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static ReadResult<T> read(const json& v) {
    constexpr std::string_view name = integer_name<T>();
    if (v.is_number_unsigned()) {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return mismatch(fmt::format("invalid value: integer `{}`, expected {}", u, name));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const int64_t i = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return mismatch(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return mismatch(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      } else {
        if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<int64_t>(std::numeric_limits<T>::max()))
          return mismatch(fmt::format("invalid value: integer `{}`, expected {}", i, name));
      }
      return static_cast<T>(i);
    }
    return mismatch(invalid_type(v, name));
  }
  static json write(T i) { return i; }
  static void write_text(TextWriter& w, T i) {
    if constexpr (std::is_signed_v<T>) w.integer(static_cast<int64_t>(i));
    else w.integer(static_cast<uint64_t>(i));
  }
  static void write_keyed_text(TextWriter& w, std::string_view key, T i) {
    if constexpr (std::is_signed_v<T>) w.keyed_integer(key, static_cast<int64_t>(i));
    else w.keyed_integer(key, static_cast<uint64_t>(i));
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static ReadResult<T> read(const json& v) {
    if (v.is_number_float()) return static_cast<T>(v.get<double>());
    if (v.is_number_unsigned()) return static_cast<T>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<T>(v.get<int64_t>());
    return mismatch(invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64"));
  }
  // Non-finite numbers have no JSON form; they are written as null.
  static json write(T d) {
    if (!std::isfinite(d)) return nullptr;
    return static_cast<double>(d);
  }
  static void write_text(TextWriter& w, T d) { w.number(static_cast<double>(d)); }
};

// Any JSON value, passed through; a key given twice keeps its last value, as for a map.
template <>
struct Codec<json> {
  static ReadResult<json> read(const json& v) {
    json out = v;
    collapse_duplicate_keys(out, true);
    return out;
  }
  static json write(const json& v) { return v; }
  static void write_text(TextWriter& w, const json& v) { w.value(v); }
};

// ---- containers ----------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static ReadResult<std::optional<T>> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner) return mismatch(std::move(inner).error());
    return std::optional<T>(std::move(*inner));
  }
  static json write(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Codec<T>::write(*v);
  }
  static void write_text(TextWriter& w, const std::optional<T>& v) {
    if (!v) w.null();
    else codec::write_text(w, *v);
  }
  static void write_keyed_text(TextWriter& w, std::string_view key, const std::optional<T>& v) {
    if (!v) w.keyed_null(key);
    else codec::write_keyed_text(w, key, *v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const json& v) {
    if (!v.is_array()) return mismatch(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto item = Codec<T>::read(e);
      if (!item) {
        note_failed_index(out.size());
        return mismatch(std::move(item).error());
      }
      out.push_back(std::move(*item));
    }
    return out;
  }
  static json write(const std::vector<T>& v) {
    json out = json::array();
    for (const auto& e : v) out.push_back(Codec<T>::write(e));
    return out;
  }
  static void write_text(TextWriter& w, const std::vector<T>& v) {
    write_list_text(w, [&](const auto& element) {
      for (const auto& e : v) element(static_cast<const T&>(e));
    });
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static ReadResult<std::map<std::string, T>> read(const json& v) {
    if (!v.is_object()) return mismatch(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.items()) {
      auto item = Codec<T>::read(e);
      if (!item) {
        note_failed_key(k);
        return mismatch(std::move(item).error());
      }
      out.insert_or_assign(k, std::move(*item));  // a key given twice keeps its last value
    }
    return out;
  }
  static json write(const std::map<std::string, T>& v) {
    json out = json::object();
    for (const auto& [k, e] : v) out[k] = Codec<T>::write(e);
    return out;
  }
  // The keys of a map are distinct and in order, as the tree keeps them.
  static void write_text(TextWriter& w, const std::map<std::string, T>& v) {
    w.put('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) w.put(',');
      first = false;
      w.key(k);
      codec::write_text(w, e);
    }
    w.put('}');
  }
};

// ---- records -------------------------------------------------------------------------------

enum FieldFlags : unsigned {
  kPlain = 0,
  kDefault = 1,     // a missing member (or trailing array element) takes the member's default value
  kOmitNull = 2,    // an empty optional is left out when writing
};

// "Filtro" of "marvolt::x::Filtro": records are named without their namespace in texts.
constexpr std::string_view unqualified(std::string_view name) {
  const size_t at = name.rfind("::");
  return at == std::string_view::npos ? name : name.substr(at + 2);
}

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  unsigned flags;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, unsigned flags = kPlain) {
  return {key, member, flags};
}

// The mark of an entry whose record member is written inline (see above).
struct InlineMark {};
inline constexpr InlineMark kInline{};

// A record member written inline: `key` is the member's name, which no JSON form shows.
template <class T, class M>
struct InlineField {
  std::string_view key;
  M T::*member;
  unsigned flags;
};

// A field as a record's entry describes it: the key it is given (the member's name, or its
// camelCase) and then its exceptions, each a key of its own or flags.
namespace detail {
template <class T, class M>
constexpr void apply_entry_extra(Field<T, M>& f, std::string_view key) {
  f.key = key;
}
template <class T, class M>
constexpr void apply_entry_extra(Field<T, M>& f, unsigned flags) {
  f.flags |= flags;
}
}  // namespace detail

template <class T, class M, class... Extra>
constexpr auto entry_field(std::string_view key, M T::*member, Extra... extra) {
  if constexpr ((std::is_same_v<Extra, InlineMark> || ...)) {
    static_assert(sizeof...(Extra) == 1, "an inline record member takes no key or flags of its own");
    return InlineField<T, M>{key, member, kPlain};
  } else {
    Field<T, M> f{key, member, kPlain};
    (detail::apply_entry_extra(f, extra), ...);
    return f;
  }
}

// A member's name as a template argument: camel_key<"linea_vivencia_id">().
template <size_t N>
struct MemberName {
  char text[N]{};
  constexpr MemberName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The camelCase of a name: each underscore dropped, the character behind it raised.
template <size_t N>
struct CamelText {
  char text[N]{};
  size_t size = 0;
};

template <size_t N>
constexpr CamelText<N> camel_text_of(const MemberName<N>& name) {
  CamelText<N> out;
  bool raise = false;
  for (size_t i = 0; i + 1 < N; ++i) {
    const char c = name.text[i];
    if (c == '_') {
      raise = true;
      continue;
    }
    out.text[out.size++] = (raise && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    raise = false;
  }
  return out;
}

template <MemberName Name>
inline constexpr auto camel_text = camel_text_of(Name);

template <MemberName Name>
constexpr std::string_view camel_key() {
  return {camel_text<Name>.text, camel_text<Name>.size};
}

template <class T>
struct Record;  // static constexpr std::string_view name; static constexpr auto fields = std::tuple{...};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

// The record codec's work that does not depend on the member's type, done once here rather
// than in every record's instantiation. Each returns false with `error` set (and the failing
// key or index noted) when the read cannot go on.
namespace detail {
// The member under `key` of an object as parsed (a key given twice is two members, see
// parse_json): `found` is null when there is none; a key given twice fails.
bool find_member(const json& object, std::string_view key, const json*& found, std::string& error);
bool missing_field(std::string_view key, std::string& error);
bool failed_member(std::string_view key, std::string&& reason, std::string& error);
bool failed_element(size_t index, std::string&& reason, std::string& error);
// The array form ended before the member at `index` of a record of `count` members.
bool short_record(size_t index, std::string_view record, size_t count, std::string& error);
std::string long_record(size_t size);
std::string record_expected(std::string_view record);
// Appends a member whose key the record guarantees is not there yet.
void append_member(json& object, std::string_view key, json&& value);
json object_with_room(size_t count);

// How many members a record's JSON form has: an inline member counts its record's.
template <class T>
constexpr size_t record_width();
template <class T, class M>
constexpr size_t entry_width(const Field<T, M>&) {
  return 1;
}
template <class T, class M>
constexpr size_t entry_width(const InlineField<T, M>&) {
  return record_width<M>();
}
template <class T>
constexpr size_t record_width() {
  return std::apply([](const auto&... f) { return (size_t{0} + ... + entry_width(f)); }, Record<T>::fields);
}
}  // namespace detail

namespace detail {
// The keys of a record's entries as ready text, made once per record: `,"key":` for each, given
// without its comma to the member written first. A key that would need an escape has none and
// is written the long way (TextWriter::member_key).
// They are kept for the program's life (never freed), so that a record written while it ends
// still finds them.
class KeyTexts {
 public:
  KeyTexts(std::initializer_list<std::string_view> keys);
  std::string_view at(size_t i) const { return texts_[i]; }

 private:
  const std::string_view* texts_;
};

// Starts the text of a record's member: false for an empty optional that is left out; otherwise
// its comma (unless it is the first) and its key are written.
template <class T, class F>
bool open_text_member(TextWriter& w, const F& f, const T& value, bool& first) {
  using M = std::decay_t<decltype(value.*(f.member))>;
  if constexpr (is_optional<M>::value) {
    if ((f.flags & kOmitNull) && !(value.*(f.member))) return false;
  }
  w.member_key(f.key, first);
  first = false;
  return true;
}
}  // namespace detail

template <class T>
struct Codec<T, std::enable_if_t<is_record<T>::value>> {
  static constexpr size_t kCount = std::tuple_size_v<std::decay_t<decltype(Record<T>::fields)>>;
  static constexpr size_t kWidth = detail::record_width<T>();

  static std::string expected() { return detail::record_expected(Record<T>::name); }

  static ReadResult<T> read(const json& v) {
    T out{};
    std::string error;
    if (v.is_object()) {
      read_members(v, out, error, std::make_index_sequence<kCount>{});
    } else if (v.is_array()) {
      size_t index = 0;
      read_elements(v, index, out, error, Record<T>::name, kWidth, std::make_index_sequence<kCount>{});
      if (error.empty() && v.size() > kWidth) error = detail::long_record(v.size());
    } else {
      return mismatch(invalid_type(v, expected()));
    }
    if (!error.empty()) return mismatch(std::move(error));
    return out;
  }

  // The keys of a record are distinct, so each member is appended without looking for an
  // earlier one, into room made once: lists of thousands of records are written often.
  static json write(const T& value) {
    json out = detail::object_with_room(kWidth);
    write_members(out, value, std::make_index_sequence<kCount>{});
    return out;
  }

  static void write_text(TextWriter& w, const T& value) {
    w.put('{');
    bool first = true;
    text_fields(w, value, first);
    w.put('}');
  }

  // The members of a record written inline, read and written within the outer record's form.
  static bool read_fields(const json& object, T& out, std::string& error) {
    read_members(object, out, error, std::make_index_sequence<kCount>{});
    return error.empty();
  }
  // From the array element at `index` on; a short array is reported as the outer record's.
  static bool read_fields_at(const json& arr, size_t& index, T& out, std::string& error, std::string_view outer,
                             size_t outer_width) {
    read_elements(arr, index, out, error, outer, outer_width, std::make_index_sequence<kCount>{});
    return error.empty();
  }
  static void write_fields(json& out, const T& value) {
    write_members(out, value, std::make_index_sequence<kCount>{});
  }
  static void text_fields(TextWriter& w, const T& value, bool& first) {
    static const detail::KeyTexts keys =
        std::apply([](const auto&... f) { return detail::KeyTexts{f.key...}; }, Record<T>::fields);
    text_members(w, keys, value, first, std::make_index_sequence<kCount>{});
  }

 private:
  // Member by member, in declaration order, until one fails.
  template <size_t... I>
  static void read_members(const json& v, T& out, std::string& error, std::index_sequence<I...>) {
    (read_member(v, std::get<I>(Record<T>::fields), out, error) && ...);
  }
  template <size_t... I>
  static void read_elements(const json& v, size_t& index, T& out, std::string& error, std::string_view outer,
                            size_t outer_width, std::index_sequence<I...>) {
    (read_element(v, index, std::get<I>(Record<T>::fields), out, error, outer, outer_width) && ...);
  }
  template <size_t... I>
  static void write_members(json& out, const T& value, std::index_sequence<I...>) {
    (write_member(out, std::get<I>(Record<T>::fields), value), ...);
  }

  template <class F>
  static void write_member(json& out, const F& f, const T& value) {
    using M = std::decay_t<decltype(value.*(f.member))>;
    if constexpr (is_optional<M>::value) {
      if ((f.flags & kOmitNull) && !(value.*(f.member))) return;
    }
    detail::append_member(out, f.key, Codec<M>::write(value.*(f.member)));
  }
  template <class M>
  static void write_member(json& out, const InlineField<T, M>& f, const T& value) {
    Codec<M>::write_fields(out, value.*(f.member));
  }

  template <size_t... I>
  static void text_members(TextWriter& w, const detail::KeyTexts& keys, const T& value, bool& first,
                           std::index_sequence<I...>) {
    (text_member(w, std::get<I>(Record<T>::fields), keys.at(I), value, first), ...);
  }
  template <class F>
  static void text_member(TextWriter& w, const F& f, std::string_view key, const T& value, bool& first) {
    const auto& member = value.*(f.member);
    if constexpr (is_optional<std::decay_t<decltype(member)>>::value) {
      if ((f.flags & kOmitNull) && !member) return;
    }
    if (key.empty()) {
      w.member_key(f.key, first);
      first = false;
      codec::write_text(w, member);
      return;
    }
    if (first) key.remove_prefix(1);
    first = false;
    codec::write_keyed_text(w, key, member);
  }
  template <class M>
  static void text_member(TextWriter& w, const InlineField<T, M>& f, std::string_view, const T& value, bool& first) {
    Codec<M>::text_fields(w, value.*(f.member), first);
  }

  template <class F>
  static bool read_member(const json& obj, const F& f, T& out, std::string& error) {
    using M = std::decay_t<decltype(out.*(f.member))>;
    const json* member = nullptr;
    if (!detail::find_member(obj, f.key, member, error)) return false;
    if (!member) {
      if constexpr (is_optional<M>::value) return true;
      if (f.flags & kDefault) return true;
      return detail::missing_field(f.key, error);
    }
    auto r = Codec<M>::read(*member);
    if (!r) return detail::failed_member(f.key, std::move(r).error(), error);
    out.*(f.member) = std::move(*r);
    return true;
  }
  template <class M>
  static bool read_member(const json& obj, const InlineField<T, M>& f, T& out, std::string& error) {
    return Codec<M>::read_fields(obj, out.*(f.member), error);
  }

  template <class F>
  static bool read_element(const json& arr, size_t& index, const F& f, T& out, std::string& error,
                           std::string_view outer, size_t outer_width) {
    using M = std::decay_t<decltype(out.*(f.member))>;
    if (index >= arr.size()) {
      // A member with a default may also be left off the end of the array form.
      if (f.flags & kDefault) return true;
      return detail::short_record(index, outer, outer_width, error);
    }
    auto r = Codec<M>::read(arr[index]);
    if (!r) return detail::failed_element(index, std::move(r).error(), error);
    ++index;
    out.*(f.member) = std::move(*r);
    return true;
  }
  template <class M>
  static bool read_element(const json& arr, size_t& index, const InlineField<T, M>& f, T& out, std::string& error,
                           std::string_view outer, size_t outer_width) {
    return Codec<M>::read_fields_at(arr, index, out.*(f.member), error, outer, outer_width);
  }
};

// ---- enumerations written as texts ---------------------------------------------------------

template <class E>
struct EnumNames;  // static constexpr std::string_view name; static constexpr std::pair<E, std::string_view> values[];

std::string unknown_variant(std::string_view got, const std::vector<std::string_view>& names);

// The name a text enumeration's value is given by: a text, or an object whose one key is the
// name, as a variant without contents is tagged ({"spotify_search": null}); `contents` is then
// the value under the key, which the caller checks once the name is known.
struct VariantName {
  const std::string* name;
  const json* contents;  // none for the text form
};
ReadResult<VariantName> variant_name(const json& v, std::string_view enum_name);

template <class E, class = void>
struct has_enum_names : std::false_type {};
template <class E>
struct has_enum_names<E, std::void_t<decltype(EnumNames<E>::values)>> : std::true_type {};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E> && has_enum_names<E>::value>> {
  static ReadResult<E> read(const json& v) {
    auto variant = variant_name(v, EnumNames<E>::name);
    if (!variant) return mismatch(std::move(variant).error());
    const std::string& s = *variant->name;
    for (const auto& [value, text] : EnumNames<E>::values) {
      if (text != s) continue;
      if (variant->contents && !variant->contents->is_null()) return mismatch(invalid_type(*variant->contents, "unit"));
      return value;
    }
    std::vector<std::string_view> names;
    for (const auto& [value, text] : EnumNames<E>::values) names.push_back(text);
    return mismatch(unknown_variant(s, names));
  }
  static json write(E e) { return std::string(enum_text(e)); }
  static void write_text(TextWriter& w, E e) { w.string(enum_text(e)); }
  static void write_keyed_text(TextWriter& w, std::string_view key, E e) { w.keyed_string(key, enum_text(e)); }
  static std::string_view enum_text(E e) {
    for (const auto& [value, text] : EnumNames<E>::values)
      if (value == e) return text;
    return {};
  }
};

template <class E>
std::string_view enum_text(E e) {
  return Codec<E>::enum_text(e);
}

}  // namespace marvolt::codec

// An entry of MV_RECORD and MV_RECORD_CAMEL: a member, or (member, key or flags...).
#define MV_RECORD_ENTRY_(T, e) MV_PP_BY_PAREN(MV_RECORD_ENTRY_, e)(T, e)
#define MV_RECORD_ENTRY_0_(T, m) ::marvolt::codec::field(#m, &T::m),
#define MV_RECORD_ENTRY_1_(T, e) MV_RECORD_ENTRY_EXTRA_I_(T, MV_PP_UNPAREN e)
#define MV_RECORD_ENTRY_EXTRA_I_(T, ...) MV_RECORD_ENTRY_EXTRA_(T, __VA_ARGS__)
#define MV_RECORD_ENTRY_EXTRA_(T, m, ...) ::marvolt::codec::entry_field(#m, &T::m, __VA_ARGS__),

#define MV_RECORD_CAMEL_ENTRY_(T, e) MV_PP_BY_PAREN(MV_RECORD_CAMEL_ENTRY_, e)(T, e)
#define MV_RECORD_CAMEL_ENTRY_0_(T, m) ::marvolt::codec::entry_field(::marvolt::codec::camel_key<#m>(), &T::m),
#define MV_RECORD_CAMEL_ENTRY_1_(T, e) MV_RECORD_CAMEL_ENTRY_EXTRA_I_(T, MV_PP_UNPAREN e)
#define MV_RECORD_CAMEL_ENTRY_EXTRA_I_(T, ...) MV_RECORD_CAMEL_ENTRY_EXTRA_(T, __VA_ARGS__)
#define MV_RECORD_CAMEL_ENTRY_EXTRA_(T, m, ...) \
  ::marvolt::codec::entry_field(::marvolt::codec::camel_key<#m>(), &T::m, __VA_ARGS__),

#define MV_RECORD_DESCRIPTION_(T, entry, ...)                                                \
  template <>                                                                                \
  struct marvolt::codec::Record<T> {                                                         \
    static constexpr std::string_view name = ::marvolt::codec::unqualified(#T);             \
    static constexpr auto fields = std::tuple{MV_FOR_EACH(entry, T, __VA_ARGS__)};          \
  }

// Describes a record whose JSON keys are its member names, in declaration order.
#define MV_RECORD(T, ...) MV_RECORD_DESCRIPTION_(T, MV_RECORD_ENTRY_, __VA_ARGS__)

// Describes a record whose JSON keys are its member names in camelCase, in declaration order.
#define MV_RECORD_CAMEL(T, ...) MV_RECORD_DESCRIPTION_(T, MV_RECORD_CAMEL_ENTRY_, __VA_ARGS__)

#define MV_ENUM_VALUE_(E, pair) {E::MV_ENUM_FIRST_ pair, MV_ENUM_SECOND_ pair},
#define MV_ENUM_FIRST_(a, b) a
#define MV_ENUM_SECOND_(a, b) b

// Describes an enumeration written as texts: MV_ENUM_TEXTS(Environment, (Staging, "staging"), ...).
#define MV_ENUM_TEXTS(E, ...)                                                            \
  template <>                                                                            \
  struct marvolt::codec::EnumNames<E> {                                                  \
    static constexpr std::string_view name = ::marvolt::codec::unqualified(#E);                                       \
    static constexpr std::pair<E, std::string_view> values[] = {                         \
        MV_FOR_EACH(MV_ENUM_VALUE_, E, __VA_ARGS__)};                                    \
  }
