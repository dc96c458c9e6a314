/*
 * Reads title, artist, album, track number, year and cover picture from an audio file through
 * TagLib. read_tags opens the file, finds its concrete format by a chain of casts, and picks from
 * it one tag and, where there is one, a picture. The tag is then turned into a property map, from
 * which the text and number fields are taken under common keys. Pictures take a separate path,
 * since each tag format stores them its own way. A field that is missing or does not parse stays
 * empty; only a file that cannot be opened as a known format gives an error.
 */
#include "audio/tags.hpp"

#include <utility>

#include <fmt/format.h>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "core/text.hpp"
#include "log/log.hpp"

namespace marvolt::audio {

namespace {

// Takes the first value of a multi-valued key, as UTF-8. A key with an empty value list counts as
// absent, but a stored empty string is returned as a value.
std::optional<std::string> first_text(const TagLib::PropertyMap& props, const char* key) {
  auto it = props.find(key);
  if (it == props.end() || it->second.isEmpty()) return std::nullopt;
  return it->second.front().to8Bit(true);
}

// Strict decimal parse: the whole string must be digits after one optional plus sign, so "+7"
// gives 7 while "3/12", " 7" and "" give none.
std::optional<uint32_t> parse_u32(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  // Ten digits are enough for the largest uint32_t, 4294967295, and keep the 64-bit sum far from
  // overflow, so the range check after the loop can be trusted. Leading zeros count towards the
  // ten.
  if (v.empty() || v.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xffffffffu) return std::nullopt;
  return static_cast<uint32_t>(n);
}

// Reads the four digits that follow any leading spaces and ignores the rest: "2004-05-01" gives
// 2004, "99" and "May 2004" give none.
std::optional<uint32_t> parse_year(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && is_ascii_space(s[i])) ++i;
  // i never passes s.size(), so the unsigned subtraction cannot wrap, even for an empty or
  // all-space string.
  if (s.size() - i < 4) return std::nullopt;
  uint32_t y = 0;
  for (size_t k = i; k < i + 4; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    y = y * 10 + static_cast<uint32_t>(s[k] - '0');
  }
  return y;
}

// Copies the bytes out, so that the picture outlives the TagLib file that holds the original.
std::vector<uint8_t> bytes_of(const TagLib::ByteVector& v) { return std::vector<uint8_t>(v.begin(), v.end()); }

std::optional<std::vector<uint8_t>> id3_picture(TagLib::ID3v2::Tag* tag) {
  if (!tag) return std::nullopt;
  const auto& frames = tag->frameList("APIC");
  // The first frame that really is an attached picture wins, whatever picture type it declares;
  // frames of another class under the same id are skipped.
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

// APE keeps a cover as binary data: the file name, a NUL, then the picture's bytes.
std::optional<std::vector<uint8_t>> ape_picture(TagLib::APE::Tag* tag) {
  if (!tag) return std::nullopt;
  for (const auto& [key, item] : tag->itemListMap()) {
    // The key is compared in upper case and by its start, so "Cover Art (Front)" matches; text
    // items under such a key are passed over.
    if (item.type() != TagLib::APE::Item::Binary || !key.upper().startsWith("COVER ART")) continue;
    const TagLib::ByteVector data = item.binaryData();
    const int nul = data.find('\0');
    if (nul < 0) continue;
    // For "cover.jpg", NUL, then the image, nul is 9 and the copy starts at byte 10.
    return bytes_of(data.mid(static_cast<unsigned>(nul) + 1));
  }
  return std::nullopt;
}

// The APE tag that Monkey's Audio, Musepack and WavPack files carry as their own.
template <class F>
TagLib::Tag* ape_tag_of(F* f, std::optional<std::vector<uint8_t>>& picture) {
  // A null return leaves `picture` untouched and sends read_tags to the file's general tag. The
  // tag returned otherwise still belongs to the file.
  if (!f->hasAPETag()) return nullptr;
  picture = ape_picture(f->APETag());
  return f->APETag();
}

// A RIFF INFO chunk, the tag ffmpeg and most WAV tools write, keyed as the other tags are.
// The texts are taken as stored, so that a track "3/12" meets the same number rule.
TagLib::PropertyMap info_properties(const TagLib::RIFF::Info::Tag& tag) {
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"INAM", "TITLE"}, {"IART", "ARTIST"}, {"IPRD", "ALBUM"}, {"IPRT", "TRACKNUMBER"}, {"ITRK", "TRACKNUMBER"},
      {"ICRD", "DATE"}};
  const TagLib::RIFF::Info::FieldListMap fields = tag.fieldListMap();
  TagLib::PropertyMap props;
  for (const auto& [id, key] : kKeys) {
    const auto it = fields.find(id);
    // The order of kKeys decides between ids that share a key: with both IPRT and ITRK present,
    // IPRT gives the track number.
    if (it != fields.end() && !it->second.isEmpty() && !props.contains(key)) props.insert(key, it->second);
  }
  return props;
}

// The chosen tag's own property map, under its format's keys: an ID3v2 recording date as
// stored, a Vorbis comment's YEAR beside its DATE, every value of a multi-valued item. The map
// `TagLib::Tag` makes for any tag is built from the parsed year and track numbers instead.
// A tag that is none of the primary kinds is the file's first tag, whose map the file gives.
TagLib::PropertyMap own_properties(const TagLib::File& file, const TagLib::Tag& tag) {
  if (const auto* t = dynamic_cast<const TagLib::ID3v2::Tag*>(&tag)) return t->properties();
  if (const auto* t = dynamic_cast<const TagLib::Ogg::XiphComment*>(&tag)) return t->properties();
  if (const auto* t = dynamic_cast<const TagLib::APE::Tag*>(&tag)) return t->properties();
  if (const auto* t = dynamic_cast<const TagLib::MP4::Tag*>(&tag)) return t->properties();
  return file.properties();
}

}  // namespace

Result<AudioTags> read_tags(const std::string& path) {
  log::SpanGuard span(log::Level::Info, "marvolt_lib::audio::metadata", "read_tags", {log::kv("path", path)});
  // false skips the audio properties, which are not used here. `ref` owns the file and its tags,
  // so the raw pointers below hold only until this function returns.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file() || !ref.file()->isValid())
    return fail(AppError::audio(fmt::format("Cannot read tags from {}: {}", path, "unsupported or unreadable file")));
  TagLib::File* file = ref.file();
  TagLib::Tag* tag = nullptr;
  TagLib::RIFF::Info::Tag* info = nullptr;
  std::optional<std::vector<uint8_t>> picture;
  if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(file)) {
    // TagLib can hand out an ID3v2 tag object even when the file has none, so its presence is
    // asked first; otherwise an empty tag would block the fallback below.
    if (mp3->hasID3v2Tag()) {
      tag = mp3->ID3v2Tag();
      picture = id3_picture(mp3->ID3v2Tag());
    }
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    if (flac->hasXiphComment()) {
      tag = flac->xiphComment();
      picture = xiph_picture(flac->xiphComment());
    }
    // FLAC can also keep pictures in blocks of its own, outside the comment; they are used when
    // the comment gave none, or when there is no comment at all.
    if (!picture && !flac->pictureList().isEmpty()) picture = bytes_of(flac->pictureList().front()->data());
  } else if (auto* ogg = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    tag = ogg->tag();
    picture = xiph_picture(ogg->tag());
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    tag = opus->tag();
    picture = xiph_picture(opus->tag());
  } else if (auto* speex = dynamic_cast<TagLib::Ogg::Speex::File*>(file)) {
    tag = speex->tag();
    picture = xiph_picture(speex->tag());
  } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
    tag = ape_tag_of(ape, picture);
  } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
    tag = ape_tag_of(mpc, picture);
  } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(file)) {
    tag = ape_tag_of(wv, picture);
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
    } else if (wav->hasInfoTag()) {
      // Setting `info` as well as `tag` selects info_properties below. An ID3v2 tag, when present,
      // takes precedence over the INFO chunk.
      tag = info = wav->InfoTag();
    }
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) {
      tag = aiff->tag();
      picture = id3_picture(aiff->tag());
    }
  }
  if (!tag) tag = file->tag();
  AudioTags out;
  if (!tag) return out;
  const TagLib::PropertyMap props = info ? info_properties(*info) : own_properties(*file, *tag);
  out.title = first_text(props, "TITLE");
  out.artist = first_text(props, "ARTIST");
  out.album = first_text(props, "ALBUM");
  out.picture = std::move(picture);
  if (auto track = first_text(props, "TRACKNUMBER")) out.track = parse_u32(*track);
  // DATE is looked at only when there is no YEAR value; a YEAR that does not parse leaves the year
  // empty.
  if (auto y = first_text(props, "YEAR")) out.year = parse_year(*y);
  else if (auto d = first_text(props, "DATE")) out.year = parse_year(*d);
  return out;
}

}  // namespace marvolt::audio
