// multipart/form-data bodies for the transport, which sends a request body as ready bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/transport.hpp"

namespace marvolt::http {

struct FormPart {
  std::string name;
  std::string_view content;  // the caller keeps the bytes alive until the body is built
  // A file part when set: its file name and content type.
  std::string file_name;
  std::string content_type;
};

struct FormBody {
  std::string content_type;  // "multipart/form-data; boundary=…"
  std::string bytes;
};

// The parts in order under a random boundary that occurs in none of them. Part names and file
// names are written as quoted strings; quotes and line breaks in them are escaped the way
// browsers do ("%22", "%0D", "%0A").
FormBody multipart_form(const std::vector<FormPart>& parts);

// Sets the body and its Content-Type header on the request.
void with_form(Request& request, FormBody form);

}  // namespace marvolt::http
