// A forward reader of the plain XML a property list is written in: elements with their
// attributes and text, the five predefined entities and the numeric character references. It
// builds no tree and reads a file through a small window, so a library file of tens of
// megabytes is read in one pass without holding it whole.
//
// It takes only what it can read exactly as the full XML parser reads it (the default options of
// pugixml): a UTF-8 document with an optional declaration and a DOCTYPE without an internal
// subset, then one document element. Anything else (a comment, a processing instruction or a
// CDATA section inside the document, an internal DTD subset, another encoding, an unknown entity
// in a text that is read, a NUL byte, a name outside ASCII, a broken tag, a read error) makes
// the reader stop and report `failed()`, and the caller reads the document with the full parser
// instead. It never fetches or expands a DTD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marvolt::platform {

// The element names a property list is made of; any other name is Other.
enum class PlistElement { Plist, Dict, Key, String, Integer, True, False, Array, Other };

class PlistScanner {
 public:
  // Over a document held in memory.
  explicit PlistScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // Over the open file `fd`, read from its current offset to its end (the descriptor stays the
  // caller's), `window` bytes at a time at first.
  static constexpr size_t kWindow = 256 * 1024;
  explicit PlistScanner(int fd, size_t window = kWindow) : p_(nullptr), end_(nullptr), fd_(fd), first_window_(window) {}

  // Reads the prolog and the start tag of the document element; false when the document does
  // not begin as this reader takes it.
  bool open_document(PlistElement& element);

  // The next child element of the innermost element still open: true with its start tag read;
  // false once that element's end tag is read (or on a failure).
  bool next_child(PlistElement& element);

  // Reads the rest of the innermost open element, its end tag included.
  void skip_element();

  // Reads the rest of the innermost open element and gives the text the tree parser would give
  // as its child value: the first of its own text runs that is not blank only, with its line
  // ends made "\n" and its references replaced; "" when it has none. The view is of `scratch`
  // or of the window, and good until the next call on the scanner.
  std::string_view element_text(std::string& scratch);

  // After the document element: true when nothing but blanks follows it.
  bool finish();

  bool failed() const { return failed_; }

 private:
  enum class Token { Text, Open, Close, End, Bad, More };
  struct OpenElement {
    PlistElement element = PlistElement::Other;
    std::string_view known;  // the name of an element other than Other
    uint64_t name_word = 0;  // that name as the bytes of one word, and the mask of its bytes
    uint64_t name_mask = 0;
    std::string other;       // the name of an Other element
    std::string_view name() const { return element == PlistElement::Other ? std::string_view(other) : known; }
  };
  Token next_token();
  Token read_tag();
  Token read_plain_tag(const char* s);
  Token open_element(PlistElement element, std::string_view name, bool empty, const char* after);
  Token refuse();
  bool stop();
  size_t avail() const { return static_cast<size_t>(end_ - p_); }
  bool more();
  bool ensure(size_t n);
  bool find(std::string_view s, size_t from, size_t& at);
  bool close_leaf(std::string_view& text, bool& blank, bool& decoded);
  std::optional<std::string_view> text_value(std::string_view text, std::string& scratch);
  size_t skip_blanks_at(size_t from);

  const char* p_;
  const char* end_;
  int fd_ = -1;                    // the file still to read, or -1 (a document in memory)
  size_t first_window_ = 0;
  std::string window_;             // the bytes read from the file and not yet taken
  std::vector<OpenElement> open_;  // the open elements, outermost first
  size_t depth_ = 0;               // how many of open_ are open
  std::string_view text_;          // the last Text token, good until the next token
  PlistElement element_ = PlistElement::Other;  // the last Open token's element
  bool pending_close_ = false;     // the last Open token was an empty-element tag
  bool failed_ = false;
};

// Whether `name` is an element name the scanner takes: ASCII letters, digits, "_", ":", "-"
// and ".", not starting with a digit, "-" or ".".
bool is_plain_plist_name(std::string_view name);

// Appends `raw` to `out` as the tree parser gives text: "\r\n" and "\r" as "\n", the five
// predefined entities and decimal or hexadecimal references (of a character other than NUL and
// the surrogates) replaced. False, with `out` partly written, on any other "&".
bool decode_plist_text(std::string_view raw, std::string& out);

}  // namespace marvolt::platform
