// A list's JSON text written element by element as the elements are made, for a reply too large
// to be built as records first, then as a tree, then as text: each element is written straight
// into the list's text when it is made and can be let go at once, so that the reply is held as
// its text alone. The text lies in pieces of about a mebibyte, each filled once, rather than in
// one buffer that copies itself every time it outgrows its room, and it is handed to a writer
// piece by piece: a host that writes a reply out as it is made holds no second copy of it.
//
//   codec::ListText lineas;
//   MV_TRYV(for_each_linea(c, [&](const Linea& l) { lineas.add(l); }));
//   return lineas;  // a command's answer: the dispatcher writes it as the list of the lines
//
// The elements can also be listed in another order than they were written in (`reorder`), for a
// list whose order only its elements' making tells.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::codec {

class ListText {
 public:
  // Appends the element's text, as write_text writes it, with invalid UTF-8 replaced as the hosts
  // write their replies.
  template <class T>
  void add(const T& element) {
    TextWriter w(open_element(), json::error_handler_t::replace);
    write_text(w, element);
    close_element();
  }

  size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }

  // Lists the elements in the order of `places`, which names each of the elements written
  // (0 for the first one written, …) once: the element at places[0] comes first.
  void reorder(const std::vector<size_t>& places);

  // Hands the list's text to the writer, an element at a time, each the end of a list element
  // for a writer that passes its text on in pieces.
  void write_to(TextWriter& w) const;

 private:
  // Where an element's text lies.
  struct Span {
    size_t piece;
    size_t offset;
    size_t size;
  };

  // The buffer the next element is written at the end of: a new piece once the last is full.
  std::string& open_element();
  void close_element();
  std::string_view text_of(const Span& s) const;

  std::vector<std::string> pieces_;
  std::vector<Span> elements_;
  size_t opened_at_ = 0;  // where the element being written starts in the last piece
};

// Written as the list of its elements; read by no command.
template <>
struct Codec<ListText> {
  static json write(const ListText& list);
  static void write_text(TextWriter& w, const ListText& list) { list.write_to(w); }
};

}  // namespace marvolt::codec
