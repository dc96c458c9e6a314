/*
 * Reads the tags and embedded picture out of audio files, turns cover pictures into small JPEGs,
 * and supplies album-cover rows and artist codes for the catalogue. Tag reading first picks the
 * tag by the concrete TagLib file type, then takes the text fields through one property map, so
 * the field code is shared by the formats. A cover passes through decode, an optional two-pass
 * resample and encode, with a packed RGB buffer handed from step to step. The codecs report
 * failure through a bool and a reason text, which the public function turns into an error result.
 * The functions share no state between calls.
 */
#include "audio/metadata.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <jpeglib.h>
#include <png.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/aifffile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "core/digest.hpp"
#include "db/connection.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

// ---- tags ----------------------------------------------------------------------------------

namespace {

// Takes the first value of a key that may hold several, as UTF-8. A key with an empty list counts
// as absent, but a value that is itself an empty string is returned as present.
std::optional<std::string> first_text(const TagLib::PropertyMap& props, const char* key) {
  auto it = props.find(key);
  if (it == props.end() || it->second.isEmpty()) return std::nullopt;
  return it->second.front().to8Bit(true);
}

std::optional<uint32_t> parse_u32(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // The limit applies after a leading plus sign is removed. Ten digits reach at most 9999999999,
  // so the 64-bit sum below cannot overflow before the range test. Leading zeros count towards the
  // ten.
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967295 is accepted, 4294967296 is refused.
  if (n > 0xffffffffu) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Reads just the first four characters after leading white space, so a full date works as well as
// a bare year: "2004-05-12" gives 2004. Fewer than four characters, or a non-digit among them,
// gives none.
std::optional<uint32_t> parse_year(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.size() - i < 4) return std::nullopt;
  uint32_t y = 0;
  for (size_t k = i; k < i + 4; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    y = y * 10 + static_cast<uint32_t>(s[k] - '0');
  }
  return y;
}

std::vector<uint8_t> bytes_of(const TagLib::ByteVector& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// Returns the first attached picture in frame order, whatever picture type it declares. The cast
// passes over frames that are not of TagLib's attached-picture class. The bytes are copied,
// because the frame belongs to the tag.
std::optional<std::vector<uint8_t>> id3_picture(TagLib::ID3v2::Tag* tag) {
  if (!tag) return std::nullopt;
  const auto& frames = tag->frameList("APIC");
  for (auto* f : frames)
    if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(f)) return bytes_of(pic->picture());
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> xiph_picture(TagLib::Ogg::XiphComment* tag) {
  if (!tag) return std::nullopt;
  const auto pictures = tag->pictureList();
  if (pictures.isEmpty()) return std::nullopt;
  return bytes_of(pictures.front()->data());
}

}  // namespace

Result<AudioTags> read_tags(const std::string& path) {
  log::SpanGuard span(log::Level::Info, "marvolt_lib::audio::metadata", "read_tags", {log::kv("path", path)});
  // The second argument skips the audio properties, such as length and bit rate, which are not
  // used here. The file and tag pointers below belong to this object, so they must not outlive it.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file() || !ref.file()->isValid())
    return fail(AppError::audio(fmt::format("Cannot read tags from {}: {}", path, "unsupported or unreadable file")));
  TagLib::File* file = ref.file();
  TagLib::Tag* tag = nullptr;
  std::optional<std::vector<uint8_t>> picture;
  if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mp3->hasID3v2Tag()) {
      tag = mp3->ID3v2Tag();
      picture = id3_picture(mp3->ID3v2Tag());
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    if (flac->hasXiphComment()) {
      tag = flac->xiphComment();
      picture = xiph_picture(flac->xiphComment());
    }
    // FLAC can hold pictures in blocks of its own as well as inside the comment. The blocks are
    // consulted only when the comment gave no picture.
    if (!picture && !flac->pictureList().isEmpty()) picture = bytes_of(flac->pictureList().front()->data());
  } else if (auto* ogg = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    tag = ogg->tag();
    picture = xiph_picture(ogg->tag());
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    if (mp4->hasMP4Tag()) {
      tag = mp4->tag();
      const TagLib::MP4::Item covr = mp4->tag()->item("covr");
      const auto arts = covr.toCoverArtList();
      if (!arts.isEmpty()) picture = bytes_of(arts.front().data());
    }
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) {
      tag = wav->ID3v2Tag();
      picture = id3_picture(wav->ID3v2Tag());
    }
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) {
      tag = aiff->tag();
      picture = id3_picture(aiff->tag());
    }
  }
  // Reached with no tag when the container's usual kind is absent or the file type is not listed
  // above. The picture is not searched again here, so an MPEG file without ID3v2 ends up with text
  // fields at most.
  if (!tag) tag = file->tag();
  AudioTags out;
  if (!tag) return out;
  const TagLib::PropertyMap props = tag->properties();
  out.title = first_text(props, "TITLE");
  out.artist = first_text(props, "ARTIST");
  out.album = first_text(props, "ALBUM");
  out.picture = std::move(picture);
  if (auto t = first_text(props, "TRACKNUMBER")) out.track = parse_u32(*t);
  // DATE is read only when there is no YEAR value at all.
  if (auto y = first_text(props, "YEAR")) out.year = parse_year(*y);
  else if (auto d = first_text(props, "DATE")) out.year = parse_year(*d);
  return out;
}

// ---- covers --------------------------------------------------------------------------------

namespace {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

struct JpegError {
  // Must stay the first member: the failure handler gets a pointer to this manager and casts it
  // back to the whole struct to reach the jump buffer and text.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires its error handler not to return. The message is formatted into the struct
// before the jump, since the codec functions read it from there afterwards.
void jpeg_fail(j_common_ptr info) {
  auto* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->text);
  std::longjmp(err->jump, 1);
}

// Only plain data lives in the frames that a failure jumps out of.
bool decode_jpeg(const std::vector<uint8_t>& data, Image& out, std::string& reason) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  // Returns zero when first called and non-zero when the handler jumps back, so this block is the
  // shared failure exit for the libjpeg calls after it.
  if (setjmp(err.jump)) {
    reason = err.text;
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  // Has to stand between reading the header, which picks a default colour space, and starting the
  // decompression, which fixes it. Greyscale input is widened too, so the buffer size of three
  // bytes a pixel holds.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

bool decode_png(const std::vector<uint8_t>& data, Image& out, std::string& reason) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) {
    reason = img.message;
    return false;
  }
  // Set after the header is read, which fills in the file's own format, and before the size is
  // computed, which depends on it. The zero row stride passed below means rows packed without
  // padding, as the resampler expects.
  img.format = PNG_FORMAT_RGB;  // drops any alpha channel
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) {
    reason = img.message;
    png_image_free(&img);
    return false;
  }
  return true;
}

bool encode_jpeg(const Image& img, std::vector<uint8_t>& out, std::string& reason) {
  jpeg_compress_struct info;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  if (setjmp(err.jump)) {
    reason = err.text;
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(img.width);
  info.image_height = static_cast<JDIMENSION>(img.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 75, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(img.rgb.data()) + static_cast<size_t>(info.next_scanline) * img.width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The buffer and its size have their final values only once the compression has finished. The
  // library allocates the buffer and leaves freeing it to the caller, hence the copy first.
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return true;
}

// The product of sinc(x) and sinc(x/3), written as one fraction. Near zero that fraction would be
// 0/0, so its limit 1 is returned. The kernel is negative in places, about -0.135 at x = 1.5,
// which is why results can overshoot the byte range.
double lanczos3(double x) {
  constexpr double kPi = 3.141592653589793;
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = kPi * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Resamples one axis: `lines` lines of `src_len` pixels (stride between pixels `step`, between
// lines `line_step`) into `dst_len` pixels.
std::vector<double> resample_axis(const std::vector<double>& src, int src_len, int dst_len, int lines, bool horizontal,
                                  int other_len) {
  std::vector<double> dst(static_cast<size_t>(dst_len) * lines * 3);
  const double scale = static_cast<double>(src_len) / dst_len;
  // When shrinking, the kernel is stretched by the scale so that every source pixel contributes;
  // when enlarging it keeps its natural width. From 1000 to 500 pixels the scale is 2 and the
  // support 6; from 250 to 500 the scale is 0.5 and the support stays 3.
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3.0 * filter_scale;
  std::vector<double> weights;
  for (int i = 0; i < dst_len; ++i) {
    // Pixel centres lie at half positions. With scale 2 and support 6, output pixel 0 has its
    // centre at 1.0, and its window of -5 to 7 is cut to source pixels 0 to 6.
    const double centre = (i + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int hi = std::min(src_len, static_cast<int>(std::ceil(centre + support)));
    weights.assign(static_cast<size_t>(hi - lo), 0.0);
    double total = 0;
    for (int j = lo; j < hi; ++j) total += weights[static_cast<size_t>(j - lo)] = lanczos3((j + 0.5 - centre) / filter_scale);
    // The sum divides each result below, so a flat colour stays the same even where the image edge
    // cuts the window. This guard only prevents a division by zero.
    if (total == 0) total = 1;
    for (int line = 0; line < lines; ++line) {
      for (int c = 0; c < 3; ++c) {
        double acc = 0;
        for (int j = lo; j < hi; ++j) {
          // In the horizontal pass a line is a row and j moves along it. In the vertical pass a
          // line is a column, j selects the row, and other_len is the row width.
          const size_t at = horizontal ? (static_cast<size_t>(line) * src_len + j) * 3 + c
                                       : (static_cast<size_t>(j) * other_len + line) * 3 + c;
          acc += src[at] * weights[static_cast<size_t>(j - lo)];
        }
        const size_t out = horizontal ? (static_cast<size_t>(line) * dst_len + i) * 3 + c
                                      : (static_cast<size_t>(i) * other_len + line) * 3 + c;
        dst[out] = acc / total;
      }
    }
  }
  return dst;
}

// The horizontal pass produces width by src.height pixels, and the vertical pass works on that
// result, so the order fixes the arguments of both calls. Values stay in double between the passes
// and are rounded and clamped once, at the end.
Image resize_lanczos(const Image& src, int width, int height) {
  std::vector<double> px(src.rgb.begin(), src.rgb.end());
  std::vector<double> h = resample_axis(px, src.width, width, src.height, true, 0);
  std::vector<double> v = resample_axis(h, src.height, height, width, false, width);
  Image out;
  out.width = width;
  out.height = height;
  out.rgb.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i) out.rgb[i] = static_cast<uint8_t>(std::clamp(std::lround(v[i]), 0L, 255L));
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> resize_cover(const std::vector<uint8_t>& image) {
  Image img;
  std::string reason;
  bool ok = false;
  // The format is recognised by its leading bytes alone; the size tests come first so that a short
  // or empty input is never read past its end.
  if (image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF) {
    ok = decode_jpeg(image, img, reason);
  } else if (image.size() >= 8 && std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
    ok = decode_png(image, img, reason);
  } else {
    reason = "the image format could not be determined";
  }
  if (!ok || img.width <= 0 || img.height <= 0)
    return fail(AppError::audio(fmt::format("Cannot decode cover image: {}", reason.empty() ? "empty image" : reason)));
  // A picture already at 500 x 500 skips the resampling but is still encoded again below, so the
  // output form is the same for each input.
  if (img.width != 500 || img.height != 500) {
    // The smaller ratio makes the longer side 500: 1000 x 600 gives 0.5 and 500 x 300. Small
    // pictures are enlarged: 250 x 100 gives 2 and 500 x 200.
    const double ratio = std::min(500.0 / img.width, 500.0 / img.height);
    // Keeps very thin pictures at one pixel or more: for 2000 x 1 the height would round from 0.25
    // to 0.
    const int w = std::max(1, static_cast<int>(std::lround(img.width * ratio)));
    const int h = std::max(1, static_cast<int>(std::lround(img.height * ratio)));
    img = resize_lanczos(img, w, h);
  }
  std::vector<uint8_t> out;
  if (!encode_jpeg(img, out, reason)) return fail(AppError::audio(fmt::format("Cannot encode cover image: {}", reason)));
  return out;
}

// ---- album covers --------------------------------------------------------------------------

Result<std::string> find_or_create_portada_album(db::Connection& conn, const std::optional<std::string>& album,
                                                 const std::optional<std::string>& artista_id,
                                                 const std::optional<std::vector<uint8_t>>& imagen,
                                                 std::string_view fuente, std::string_view now) {
  // IS compares NULL as equal to NULL, where = would never match, so a missing album or artist
  // still finds its row.
  auto found = MV_TRY(db::query_optional(conn, "SELECT id FROM portada_album WHERE album IS ?1 AND artista_id IS ?2",
                                         [](const db::Row& r) { return r.get<std::string>(0); }, album, artista_id));
  if (found) return *found;
  const std::string id = new_uuid_v4();
  // Parameter 6 is used twice, so a new row starts with equal creation and update times.
  MV_TRY(db::execute(conn,
                     "INSERT INTO portada_album (id, album, artista_id, imagen, fuente, created_at, updated_at) VALUES "
                     "(?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                     id, album, artista_id, imagen, fuente, now));
  return id;
}

// ---- artist codes --------------------------------------------------------------------------

std::string slugify_ascii(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // This decomposition splits an accented letter into its base letter and combining marks. The
  // marks lie outside ASCII and are dropped below, so "Beyoncé" becomes "beyonce".
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  std::string decomposed;
  if (U_SUCCESS(status)) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString d = nfkd->normalize(u, status);
    if (U_SUCCESS(status)) d.toUTF8String(decomposed);
  }
  // If ICU fails, the raw text is used: its ASCII letters survive, while accented letters
  // disappear whole.
  if (decomposed.empty()) decomposed = std::string(text);
  std::string out;
  bool pending_separator = false;
  for (unsigned char c : decomposed) {
    if (c >= 128) continue;  // outside ASCII: dropped, not a separator
    const char l = static_cast<char>(std::tolower(c));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      // The hyphen is written only when another letter or digit follows, and not at the start.
      // Runs therefore collapse and neither end gets one: " AC / DC! " gives "ac-dc".
      if (pending_separator && !out.empty()) out.push_back('-');
      pending_separator = false;
      out.push_back(l);
    } else {
      pending_separator = true;
    }
  }
  return out;
}

std::string generate_artista_code(std::string_view name) {
  std::string stem = slugify_ascii(name);
  if (stem.empty()) stem = "artista";
  // The first four characters of a version 4 UUID are random hex digits; its fixed version digit
  // comes later. Two calls with the same name therefore normally give different codes.
  return fmt::format("{}-{}", stem, new_uuid_v4().substr(0, 4));
}

}  // namespace marvolt::audio
