#include "platform/plist_scanner.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace marvolt::platform {

namespace {

// What each byte is to the scanner, looked up once per byte: a blank (the XML parser's blanks,
// the only characters a text run may hold and still be dropped), the start or the rest of a
// name, or a byte that a text must be decoded for.
enum : uint8_t { kPlistBlank = 1, kPlistNameStart = 2, kPlistNameChar = 4, kPlistDecoded = 8, kPlistLt = 16 };

constexpr std::array<uint8_t, 256> plist_byte_classes() {
  std::array<uint8_t, 256> out{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool digit = (c >= '0' && c <= '9') || c == '-' || c == '.';
    out[static_cast<size_t>(c)] = static_cast<uint8_t>(
        (c == ' ' || c == '\t' || c == '\n' || c == '\r' ? kPlistBlank : 0) | (letter ? kPlistNameStart : 0) |
        (letter || digit ? kPlistNameChar : 0) | (c == '&' || c == '\r' ? kPlistDecoded : 0) |
        (c == '<' ? kPlistLt : 0));
  }
  return out;
}

constexpr std::array<uint8_t, 256> kPlistBytes = plist_byte_classes();

bool plist_is(char c, uint8_t what) { return (kPlistBytes[static_cast<unsigned char>(c)] & what) != 0; }
bool plist_blank(char c) { return plist_is(c, kPlistBlank); }
bool plist_name_start(char c) { return plist_is(c, kPlistNameStart); }
bool plist_name_char(char c) { return plist_is(c, kPlistNameChar); }

bool plist_equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Whether an XML declaration's text (between "<?xml" and "?>") leaves the document in UTF-8:
// no encoding named, or "UTF-8" in any case. Another encoding is the full parser's to convert.
bool plist_declares_utf8(std::string_view declaration) {
  const size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  size_t i = at + 8;
  while (i < declaration.size() && plist_blank(declaration[i])) ++i;
  if (i >= declaration.size() || declaration[i] != '=') return false;
  ++i;
  while (i < declaration.size() && plist_blank(declaration[i])) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return false;
  const char quote = declaration[i++];
  const size_t close = declaration.find(quote, i);
  if (close == std::string_view::npos) return false;
  return plist_equal_ci(declaration.substr(i, close - i), "utf-8");
}

// A DOCTYPE's text up to its first ">": taken only without an internal subset, markup or
// single-quoted literal, and with every double-quoted literal closed before that ">".
bool plist_plain_doctype(std::string_view body) {
  size_t quotes = 0;
  for (const char c : body) {
    if (c == '[' || c == '<' || c == '\'') return false;
    quotes += c == '"' ? 1 : 0;
  }
  return quotes % 2 == 0;
}

void plist_append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int plist_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference at the start of `ref` (just after "&#"): its length up to and with the ";" and
// its character, or 0 when this reader does not take it.
size_t plist_numeric_reference(std::string_view ref, uint32_t& cp) {
  const bool hex = !ref.empty() && ref[0] == 'x';
  size_t i = hex ? 1 : 0;
  const size_t most = hex ? 6 : 7;  // enough for U+10FFFF, so the value never overflows
  cp = 0;
  const size_t first = i;
  for (; i < ref.size() && i - first < most; ++i) {
    const int d = hex ? plist_hex_digit(ref[i]) : (ref[i] >= '0' && ref[i] <= '9' ? ref[i] - '0' : -1);
    if (d < 0) break;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
  }
  if (i == first || i >= ref.size() || ref[i] != ';') return 0;
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return i + 1;
}

constexpr std::string_view plist_element_name(PlistElement element) {
  switch (element) {
    case PlistElement::Plist: return "plist";
    case PlistElement::Dict: return "dict";
    case PlistElement::Key: return "key";
    case PlistElement::String: return "string";
    case PlistElement::Integer: return "integer";
    case PlistElement::True: return "true";
    case PlistElement::False: return "false";
    case PlistElement::Array: return "array";
    case PlistElement::Other: break;
  }
  return {};
}

// The names of the known elements, each also as the bytes of a word loaded from memory, with
// the mask of those bytes.
struct PlistKnownName {
  std::string_view name;
  uint64_t word = 0;
  uint64_t mask = 0;
};

constexpr PlistKnownName plist_known_name(PlistElement element) {
  PlistKnownName out{plist_element_name(element)};
  for (size_t i = 0; i < out.name.size(); ++i) {
    const size_t shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
    out.word |= static_cast<uint64_t>(static_cast<unsigned char>(out.name[i])) << shift;
    out.mask |= uint64_t{0xFF} << shift;
  }
  return out;
}

// By PlistElement.
constexpr PlistKnownName kPlistKnownNames[] = {
    plist_known_name(PlistElement::Plist),   plist_known_name(PlistElement::Dict),
    plist_known_name(PlistElement::Key),     plist_known_name(PlistElement::String),
    plist_known_name(PlistElement::Integer), plist_known_name(PlistElement::True),
    plist_known_name(PlistElement::False),   plist_known_name(PlistElement::Array),
    plist_known_name(PlistElement::Other)};

// Whether `name` is `text`, compared as a few bytes at once.
template <size_t N>
bool plist_name_is(std::string_view name, const char (&text)[N]) {
  return std::memcmp(name.data(), text, N - 1) == 0;
}

PlistElement plist_element_named(std::string_view name) {
  switch (name.size()) {
    case 3:
      return plist_name_is(name, "key") ? PlistElement::Key : PlistElement::Other;
    case 4:
      return plist_name_is(name, "dict")   ? PlistElement::Dict
             : plist_name_is(name, "true") ? PlistElement::True
                                           : PlistElement::Other;
    case 5:
      return plist_name_is(name, "array")   ? PlistElement::Array
             : plist_name_is(name, "false") ? PlistElement::False
             : plist_name_is(name, "plist") ? PlistElement::Plist
                                            : PlistElement::Other;
    case 6:
      return plist_name_is(name, "string") ? PlistElement::String : PlistElement::Other;
    case 7:
      return plist_name_is(name, "integer") ? PlistElement::Integer : PlistElement::Other;
    default:
      return PlistElement::Other;
  }
}

// Whether the bytes at `s` begin with `text`, compared at once (`s` has eight bytes at least).
template <size_t N>
bool plist_tag_is(const char* s, const char (&text)[N]) {
  static_assert(N - 1 <= 8);
  return std::memcmp(s, text, N - 1) == 0;
}

}  // namespace

bool is_plain_plist_name(std::string_view name) {
  if (name.empty() || !plist_name_start(name.front())) return false;
  for (const char c : name)
    if (!plist_name_char(c)) return false;
  return true;
}

bool decode_plist_text(std::string_view raw, std::string& out) {
  out.reserve(out.size() + raw.size());
  size_t i = 0;
  while (i < raw.size()) {
    size_t run = i;
    while (run < raw.size() && raw[run] != '&' && raw[run] != '\r') ++run;
    out.append(raw.substr(i, run - i));
    i = run;
    if (i == raw.size()) break;
    if (raw[i] == '\r') {
      out.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    const std::string_view rest = raw.substr(i + 1);
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    bool named = false;
    for (const auto& [entity, c] : kEntities) {
      if (!rest.starts_with(entity)) continue;
      out.push_back(c);
      i += 1 + entity.size();
      named = true;
      break;
    }
    if (named) continue;
    if (!rest.starts_with('#')) return false;
    uint32_t cp = 0;
    const size_t length = plist_numeric_reference(rest.substr(1), cp);
    if (length == 0) return false;
    plist_append_utf8(out, cp);
    i += 2 + length;
  }
  return true;
}

PlistScanner::Token PlistScanner::refuse() {
  failed_ = true;
  return Token::Bad;
}

bool PlistScanner::stop() {
  failed_ = true;
  return false;
}

bool PlistScanner::more() {
  if (fd_ < 0 || failed_) return false;
  // The bytes not yet taken move to the front; the window doubles when they fill it, so it
  // grows only for a token longer than it.
  const size_t keep = avail();
  if (window_.empty()) window_.resize(std::max<size_t>(first_window_, 1));
  if (keep > 0 && p_ != window_.data()) std::memmove(window_.data(), p_, keep);
  if (keep == window_.size()) window_.resize(window_.size() * 2);
  ssize_t n = 0;
  do n = ::read(fd_, window_.data() + keep, window_.size() - keep);
  while (n < 0 && errno == EINTR);
  p_ = window_.data();
  end_ = p_ + keep;
  if (n <= 0) {
    fd_ = -1;  // the end, or a read error the full reader reports
    if (n < 0) failed_ = true;
    return false;
  }
  // A NUL ends the document for the full parser, and marks another encoding than UTF-8.
  if (std::memchr(end_, '\0', static_cast<size_t>(n))) return stop();
  end_ += n;
  return true;
}

bool PlistScanner::ensure(size_t n) {
  while (avail() < n)
    if (!more()) return false;
  return true;
}

bool PlistScanner::find(std::string_view s, size_t from, size_t& at) {
  for (;;) {
    const size_t found = std::string_view(p_, avail()).find(s, from);
    if (found != std::string_view::npos) {
      at = found;
      return true;
    }
    from = avail() >= s.size() ? std::max(from, avail() - s.size() + 1) : from;
    if (!more()) return false;
  }
}

size_t PlistScanner::skip_blanks_at(size_t from) {
  size_t i = from;
  while (ensure(i + 1) && plist_blank(p_[i])) ++i;
  return i;
}

PlistScanner::Token PlistScanner::next_token() {
  if (failed_) return Token::Bad;
  if (pending_close_) {
    pending_close_ = false;
    --depth_;
    return Token::Close;
  }
  if (!ensure(1)) return failed_ ? Token::Bad : Token::End;
  if (*p_ == '<') {
    // A tag is read from the bytes at hand, and again from its start once more are read.
    for (;;) {
      const Token t = read_tag();
      if (t != Token::More) return t;
      if (!more()) return refuse();
    }
  }
  // The blanks between tags are short: looked through here before the library's search.
  size_t at = 1;
  const size_t quick = std::min<size_t>(avail(), 16);
  while (at < quick && p_[at] != '<') ++at;
  while (at == avail() || p_[at] != '<') {
    if (at < avail()) {
      const auto* lt = static_cast<const char*>(std::memchr(p_ + at, '<', avail() - at));
      if (lt) {
        at = static_cast<size_t>(lt - p_);
        break;
      }
      at = avail();
    }
    if (!more()) {
      if (failed_) return Token::Bad;
      break;  // text up to the end of the document
    }
  }
  text_ = std::string_view(p_, at);
  p_ += at;
  return Token::Text;
}

// The tag at the window's start, from the bytes at hand; More when they end inside it.
PlistScanner::Token PlistScanner::read_tag() {
  const char* s = p_ + 1;
  const char* const e = end_;
  auto skip_blanks = [&] {
    while (s != e && plist_blank(*s)) ++s;
  };
  auto skip_name = [&] {
    ++s;
    while (s != e && plist_name_char(*s)) ++s;
  };
  if (s == e) return Token::More;
  if (e - s >= 8)
    if (const Token t = read_plain_tag(s); t != Token::More) return t;
  if (*s == '/') {
    const char* name = ++s;
    if (s == e) return Token::More;
    if (!plist_name_start(*s)) return refuse();
    skip_name();
    const std::string_view n(name, static_cast<size_t>(s - name));
    skip_blanks();
    if (s == e) return Token::More;
    if (*s != '>' || depth_ == 0) return refuse();
    if (open_[depth_ - 1].name() != n) return refuse();
    --depth_;
    p_ = s + 1;
    return Token::Close;
  }
  // A comment, a processing instruction, a CDATA section or anything else that is no element.
  if (!plist_name_start(*s)) return refuse();
  const char* name = s;
  skip_name();
  const std::string_view n(name, static_cast<size_t>(s - name));
  bool empty = false;
  for (;;) {
    if (s == e) return Token::More;
    if (*s == '>') {
      ++s;
      break;
    }
    if (*s == '/') {
      if (s + 1 == e) return Token::More;
      if (s[1] != '>') return refuse();
      s += 2;
      empty = true;
      break;
    }
    if (!plist_blank(*s)) return refuse();
    skip_blanks();
    if (s == e) return Token::More;
    if (*s == '>' || *s == '/') continue;
    if (!plist_name_start(*s)) return refuse();
    skip_name();
    skip_blanks();
    if (s == e) return Token::More;
    if (*s != '=') return refuse();
    ++s;
    skip_blanks();
    if (s == e) return Token::More;
    if (*s != '"' && *s != '\'') return refuse();
    const char quote = *s++;
    const auto* close = static_cast<const char*>(std::memchr(s, quote, static_cast<size_t>(e - s)));
    if (!close) return Token::More;
    for (; s != close; ++s)
      if (*s == '<' || *s == '&') return refuse();
    ++s;
    if (s == e) return Token::More;
    if (!plist_blank(*s) && *s != '>' && *s != '/') return refuse();
  }
  return open_element(plist_element_named(n), n, empty, s);
}

PlistScanner::Token PlistScanner::open_element(PlistElement element, std::string_view name, bool empty,
                                               const char* after) {
  if (open_.size() == depth_) open_.emplace_back();
  OpenElement& opened = open_[depth_++];
  opened.element = element_ = element;
  if (element == PlistElement::Other) {
    opened.other.assign(name);
  } else {
    const PlistKnownName& known = kPlistKnownNames[static_cast<size_t>(element)];
    opened.known = known.name;
    opened.name_word = known.word;
    opened.name_mask = known.mask;
  }
  pending_close_ = empty;
  p_ = after;
  return Token::Open;
}

// The tags a property list is mostly made of, with no attribute or blank: read from the eight
// bytes after the "<" at once; More for any other tag, which read_tag reads byte by byte.
PlistScanner::Token PlistScanner::read_plain_tag(const char* s) {
  using E = PlistElement;
  auto open = [&](E element, size_t length, bool empty) { return open_element(element, {}, empty, s + length); };
  auto close = [&](E element, size_t length) {
    if (depth_ == 0 || open_[depth_ - 1].element != element) return Token::More;
    --depth_;
    p_ = s + length;
    return Token::Close;
  };
  switch (*s) {
    case 'k':
      if (plist_tag_is(s, "key>")) return open(E::Key, 4, false);
      break;
    case 's':
      if (plist_tag_is(s, "string>")) return open(E::String, 7, false);
      if (plist_tag_is(s, "string/>")) return open(E::String, 8, true);
      break;
    case 'i':
      if (plist_tag_is(s, "integer>")) return open(E::Integer, 8, false);
      break;
    case 'd':
      if (plist_tag_is(s, "dict>")) return open(E::Dict, 5, false);
      if (plist_tag_is(s, "dict/>")) return open(E::Dict, 6, true);
      break;
    case 't':
      if (plist_tag_is(s, "true/>")) return open(E::True, 6, true);
      break;
    case 'f':
      if (plist_tag_is(s, "false/>")) return open(E::False, 7, true);
      break;
    case 'a':
      if (plist_tag_is(s, "array>")) return open(E::Array, 6, false);
      if (plist_tag_is(s, "array/>")) return open(E::Array, 7, true);
      break;
    case '/':
      if (plist_tag_is(s, "/dict>")) return close(E::Dict, 6);
      if (plist_tag_is(s, "/array>")) return close(E::Array, 7);
      break;
    default:
      break;
  }
  return Token::More;
}

bool PlistScanner::open_document(PlistElement& element) {
  if (fd_ < 0 && avail() > 0 && std::memchr(p_, '\0', avail())) return stop();
  if (ensure(3) && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
  if (ensure(6) && std::memcmp(p_, "<?xml", 5) == 0 && plist_blank(p_[5])) {
    size_t close = 0;
    if (!find("?>", 5, close) || !plist_declares_utf8(std::string_view(p_ + 5, close - 5))) return stop();
    p_ += close + 2;
  }
  size_t blanks = skip_blanks_at(0);
  p_ += blanks;
  if (ensure(10) && std::memcmp(p_, "<!DOCTYPE", 9) == 0 && plist_blank(p_[9])) {
    size_t close = 0;
    if (!find(">", 9, close) || !plist_plain_doctype(std::string_view(p_ + 9, close - 9))) return stop();
    p_ += close + 1;
    blanks = skip_blanks_at(0);
    p_ += blanks;
  }
  if (failed_ || next_token() != Token::Open) return stop();
  element = element_;
  return true;
}

namespace {

// The bytes of `w` that equal `byte`, as the high bit of each.
uint64_t plist_bytes_equal(uint64_t w, uint8_t byte) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t x = w ^ (0x0101010101010101ULL * byte);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first "<", "&" or "\r" from `s`, eight bytes at a time; `end` when there is none.
const char* plist_next_markup(const char* s, const char* end) {
  while (end - s >= 8) {
    uint64_t w = 0;
    std::memcpy(&w, s, 8);
    const uint64_t found = plist_bytes_equal(w, '<') | plist_bytes_equal(w, '&') | plist_bytes_equal(w, '\r');
    if (found) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(found) : std::countl_zero(found);
      return s + bit / 8;
    }
    s += 8;
  }
  while (s != end && !plist_is(*s, kPlistLt | kPlistDecoded)) ++s;
  return s;
}

}  // namespace

bool PlistScanner::close_leaf(std::string_view& text, bool& blank, bool& decoded) {
  if (pending_close_ || failed_ || depth_ == 0) return false;
  // The text to the next "<", noting whether it needs decoding on the way.
  decoded = false;
  const char* s = plist_next_markup(p_, end_);
  while (s != end_ && *s != '<') {
    decoded = true;
    s = plist_next_markup(s + 1, end_);
  }
  const OpenElement& top = open_[depth_ - 1];
  const std::string_view name = top.name();
  const size_t tag = 3 + name.size();
  if (static_cast<size_t>(end_ - s) < tag || s[1] != '/' || s[tag - 1] != '>') return false;
  if (top.element != PlistElement::Other && end_ - s >= 10) {
    // A known name is at most seven bytes: compared as one word.
    uint64_t w = 0;
    std::memcpy(&w, s + 2, 8);
    if ((w & top.name_mask) != top.name_word) return false;
  } else if (std::memcmp(s + 2, name.data(), name.size()) != 0) {
    return false;
  }
  text = std::string_view(p_, static_cast<size_t>(s - p_));
  blank = true;
  for (const char c : text)
    if (!plist_blank(c)) {
      blank = false;
      break;
    }
  p_ = s + tag;
  --depth_;
  return true;
}

bool PlistScanner::next_child(PlistElement& element) {
  // The blanks before a child's tag, passed over here rather than as a token.
  while (p_ != end_ && plist_blank(*p_)) ++p_;
  for (;;) {
    switch (next_token()) {
      case Token::Text:
        continue;
      case Token::Open:
        element = element_;
        return true;
      case Token::Close:
        return false;
      case Token::End:
      case Token::Bad:
      case Token::More:
        return stop();
    }
  }
}

void PlistScanner::skip_element() {
  std::string_view text;
  bool blank = false, decoded = false;
  if (close_leaf(text, blank, decoded)) return;
  for (size_t depth = 1; depth > 0;) {
    switch (next_token()) {
      case Token::Text:
        break;
      case Token::Open:
        ++depth;
        break;
      case Token::Close:
        --depth;
        break;
      case Token::End:
      case Token::Bad:
      case Token::More:
        refuse();
        return;
    }
  }
}

// A text run as the element's value, or nothing when it is blank only: the run itself when it
// needs no decoding, else decoded into `scratch`.
std::optional<std::string_view> PlistScanner::text_value(std::string_view text, std::string& scratch) {
  size_t i = 0;
  while (i < text.size() && plist_blank(text[i])) ++i;
  if (i == text.size()) return std::nullopt;
  bool plain = true;
  for (const char c : text) plain = plain && !plist_is(c, kPlistDecoded);
  if (plain) return text;
  scratch.clear();
  if (!decode_plist_text(text, scratch)) refuse();
  return std::string_view(scratch);
}

std::string_view PlistScanner::element_text(std::string& scratch) {
  std::string_view leaf;
  bool blank = false, decoded = false;
  if (close_leaf(leaf, blank, decoded)) {
    // Nothing is read after the text: it is still in the window.
    if (blank) return {};
    if (!decoded) return leaf;
    scratch.clear();
    if (!decode_plist_text(leaf, scratch)) refuse();
    return failed_ ? std::string_view() : std::string_view(scratch);
  }
  scratch.clear();
  bool have = false;
  for (size_t depth = 1; depth > 0;) {
    switch (next_token()) {
      case Token::Text:
        // Kept at once: the next token may refill the window under it.
        if (depth == 1 && !have)
          if (const auto value = text_value(text_, scratch)) {
            have = true;
            if (value->data() != scratch.data()) scratch.assign(*value);
          }
        break;
      case Token::Open:
        ++depth;
        break;
      case Token::Close:
        --depth;
        break;
      case Token::End:
      case Token::Bad:
      case Token::More:
        refuse();
        return {};
    }
  }
  return failed_ ? std::string_view() : std::string_view(scratch);
}

bool PlistScanner::finish() {
  if (failed_ || depth_ != 0) return stop();
  const size_t blanks = skip_blanks_at(0);
  p_ += blanks;
  if (failed_ || ensure(1)) return stop();
  return true;
}

}  // namespace marvolt::platform
