/*
 * Writes a generated mono WAV and labels it in one of two ways: INFO texts are written together
 * with the samples, while an ID3v2 tag is added by reopening the finished file with TagLib.
 */
#include "support/fake_external_audio.hpp"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/wavfile.h>

#include "support/audio_files.hpp"

namespace marvolt::testing {

void write_tagged_wav(const std::filesystem::path& path, double seconds, uint32_t seed, const WavTags& tags) {
  constexpr uint32_t kRate = 22050;
  if (tags.riff_info) {
    std::vector<RiffInfoField> info;
    // Presence counts, not length: an empty title still adds an INAM entry.
    for (const auto& [id, text] : {std::pair{"INAM", &tags.title}, {"IART", &tags.artist}, {"IPRD", &tags.album}})
      if (*text) info.push_back({id, **text});
    write_wav(path, tones(seconds, kRate, 1, seed), kRate, 1, WavFormat::S16, info);
    return;
  }
  write_wav(path, tones(seconds, kRate, 1, seed), kRate, 1);
  // With nothing to store, the file keeps no ID3v2 tag at all.
  if (!tags.title && !tags.artist && !tags.album && !tags.picture) return;
  TagLib::RIFF::WAV::File f(path.c_str());
  auto* tag = f.ID3v2Tag();
  if (tags.title) tag->setTitle(TagLib::String(*tags.title, TagLib::String::UTF8));
  if (tags.artist) tag->setArtist(TagLib::String(*tags.artist, TagLib::String::UTF8));
  if (tags.album) tag->setAlbum(TagLib::String(*tags.album, TagLib::String::UTF8));
  if (tags.picture) {
    auto* pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setMimeType("image/png");
    pic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(tags.picture->data()),
                                       static_cast<unsigned>(tags.picture->size())));
    // The tag takes ownership of the frame, so it must not be deleted here.
    tag->addFrame(pic);
  }
  f.save();
}

}  // namespace marvolt::testing
