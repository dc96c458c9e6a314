/*
 * Builds the inputs of the import tests in memory: JSON documents for sessions and song sets, raw
 * deflate streams, and ZIP archives. The archive builder writes each entry with its real checksum
 * and sizes unless the plan claims others, and takes ready-made compressed bytes in place of the
 * data. Together with the two helpers for long runs of zeros, this gives an entry that inflates to
 * a huge size without that much data being held in memory. Failures of the compressor are thrown
 * as runtime_error.
 */
#include "support/exchange_documents.hpp"

#include <algorithm>
#include <zlib.h>

#include <stdexcept>

namespace marvolt::testing {

json session_document(const std::vector<ExchangeItemJson>& items, const std::vector<std::string>& tags,
                      const std::string& sesion_id, const std::string& titulo) {
  json sesion = {{"id", sesion_id},
                 {"titulo", titulo},
                 {"descripcion", "Una sesión"},
                 {"imagen", nullptr},
                 {"imagen_url", nullptr},
                 {"fecha", "2024-05-01"},
                 {"linea_vivencial_principal_id", nullptr},
                 {"nivel_id", nullptr},
                 {"notas_generales", "Notas"},
                 {"es_publica", true},
                 {"notas_publicas", false},
                 {"es_colaborativa", true},
                 {"cadena_autoria", nullptr},
                 {"duracion_estimada_segundos", 999},
                 {"created_at", "2024-01-01T00:00:00.000Z"},
                 {"updated_at", "2024-01-02T00:00:00.000Z"}};
  json list = json::array();
  // The fields go in as they are, in the order given; posicion is not renumbered, so a test sets
  // it itself where it matters.
  for (const auto& it : items) list.push_back(it.fields);
  return json{{"format_version", "1.0"}, {"export_type", "session"}, {"sesion", sesion},
              {"items", list},           {"tags", tags},             {"grupos", json::array({"Grupo A"})}};
}

json elenco_document(const std::vector<std::string>& danzas, const std::vector<std::string>& fingerprints) {
  // Made as arrays up front so that an empty list is exported as [] and not as null.
  json d = json::array(), c = json::array();
  for (const auto& n : danzas)
    d.push_back({{"nombre", n}, {"alias", nullptr}, {"resumen", nullptr}, {"categoria_nombre", nullptr}});
  // The songs differ in nothing but their fingerprint, so title, artist or length cannot tell them
  // apart.
  for (const auto& f : fingerprints)
    c.push_back({{"titulo", "Tema"}, {"artista_nombre", "Alguien"}, {"fingerprint", f}, {"duracion_segundos", 240.0}});
  return json{{"format_version", "1.0"}, {"export_type", "elenco"}, {"elenco_nombre", "Set importado"},
              {"elenco_descripcion", nullptr}, {"danzas", d}, {"canciones", c}};
}

namespace {

// Low byte first, as ZIP stores its numbers: 0x0021 becomes 21 00. Bits above the sixteenth are
// dropped.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

uint32_t crc_of(const std::string& bytes) {
  return static_cast<uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

std::string raw_deflate(const std::string& bytes) {
  z_stream z{};
  // Negative window bits make zlib leave out its header and trailer, which ZIP entries do not
  // carry.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives the largest size the output can take, so one call with Z_FINISH must reach
  // the end of the stream; any other result is an error.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string deflated_zeros(uint64_t size) {
  // One MiB of zeros as a block that refers to nothing before it, repeated, then an empty final
  // block: a valid stream of any length made in no time.
  constexpr uint64_t kBlock = 1 << 20;
  if (size % kBlock != 0) throw std::runtime_error("deflated_zeros: size must be whole MiB");
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  const std::string zeros(kBlock, '\0');
  // The extra bytes leave room for the marker that a flush adds.
  std::string block(deflateBound(&z, kBlock) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  // A full flush ends on a byte boundary and forgets the earlier data, so copies of the block can
  // be joined end to end and each still inflates alone. Z_FINISH would mark the block as the last
  // and end the stream after the first copy.
  deflate(&z, Z_FULL_FLUSH);
  // avail_out is the room left unused, so this keeps just the bytes written.
  block.erase(block.size() - z.avail_out);
  deflateEnd(&z);
  std::string out;
  out.reserve(block.size() * (size / kBlock) + 2);
  for (uint64_t i = 0; i < size / kBlock; ++i) out += block;
  // The length is given because the second byte is zero and would otherwise end the string. A size
  // of 0 yields these two bytes alone.
  out += std::string("\x03\x00", 2);
  return out;
}

uint32_t crc_of_zeros(uint64_t size) {
  // The checksum of one MiB of zeros, doubled by combining it with itself: a few dozen steps for
  // any length, where reading gibibytes of zeros through the checksum takes seconds.
  constexpr uint64_t kBlock = 1 << 20;
  const std::string block(kBlock, '\0');
  const uLong empty = crc32(0, nullptr, 0);
  uLong whole = empty;
  uLong power = crc32(empty, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(kBlock));
  uint64_t power_len = kBlock;
  // Walks the bits of the block count. For 5 MiB, binary 101, the lowest bit adds 1 MiB to whole,
  // the middle bit adds nothing, and the top bit adds power after it has grown to 4 MiB. The order
  // of joining does not matter, as the pieces are all zeros.
  for (uint64_t blocks = size / kBlock; blocks > 0; blocks >>= 1) {
    if (blocks & 1) whole = crc32_combine(whole, power, static_cast<z_off_t>(power_len));
    power = crc32_combine(power, power, static_cast<z_off_t>(power_len));
    power_len <<= 1;
  }
  // The remainder is shorter than a block, so the block of zeros is long enough to supply it.
  if (const uInt rest = static_cast<uInt>(size % kBlock); rest > 0)
    whole = crc32(whole, reinterpret_cast<const Bytef*>(block.data()), rest);
  return static_cast<uint32_t>(whole);
}

std::string build_zip(const std::vector<ZipEntryPlan>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // Ready-made bytes win over the deflate flag. The checksum and size below still come from
    // data, so a plan that gives compressed also has to give data, or crc and declared_size, for
    // the entry to be consistent.
    const std::string stored = e.compressed ? *e.compressed : e.deflate ? raw_deflate(e.data) : e.data;
    const uint32_t crc = e.crc.value_or(crc_of(e.data));
    const uint32_t size = e.declared_size.value_or(static_cast<uint32_t>(e.data.size()));
    const uint16_t method = e.deflate || e.compressed ? 8 : 0;
    // Taken before the local header is written, since the central directory must point at the
    // header's first byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, method);
    put16(out, 0);       // time
    put16(out, 0x0021);  // 1980-01-01
    put32(out, crc);
    // The stored length is the real one even when the checksum or inflated size is a claim, so a
    // reader can still find the next entry.
    put32(out, static_cast<uint32_t>(stored.size()));
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;

    // The central record repeats the same method, checksum and sizes, so a false claim reads the
    // same in both places.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, method);
    put16(central, 0);
    put16(central, 0x0021);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(stored.size()));
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // The directory starts where the last entry ends; the end record needs this offset, so it is
  // taken before central is appended.
  const uint32_t central_at = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Written twice: the entries on this disk and the entries in total, which are equal in an
  // archive of one part.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, central_at);
  put16(out, 0);
  return out;
}

}  // namespace marvolt::testing
