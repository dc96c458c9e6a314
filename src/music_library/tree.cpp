#include "music_library/tree.hpp"

#include <algorithm>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace marvolt::music_library {

namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string join_words(std::string_view lowered) {
  std::string out;
  out.reserve(lowered.size());
  for (std::string_view word : split_unicode_whitespace(lowered)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

std::string name_key(std::string_view text) {
  if (is_ascii(text)) {
    // Plain ASCII decomposes to itself and has no marks: lower case and spacing only.
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (char c : text) {
      if (ascii_space(c)) {
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfkd->normalize(source, status) : source;
  if (U_FAILURE(status)) decomposed = source;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const int32_t mask = U_GET_GC_MASK(c);
    if (mask & (U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ME_MASK)) continue;
    kept.append(c);
  }
  kept.toLower(icu::Locale::getRoot());
  std::string lowered;
  kept.toUTF8String(lowered);
  return join_words(lowered);
}

namespace {

bool is_folder(const MusicLibraryRow& r) { return r.kind == MusicLibraryKind::Folder; }

// The sort key of a row, computed once per row rather than once per comparison.
struct Keyed {
  const MusicLibraryRow* row;
  std::string key;
};

bool keyed_order(const Keyed& a, const Keyed& b) {
  const bool fa = is_folder(*a.row), fb = is_folder(*b.row);
  if (fa != fb) return fa;
  if (a.key != b.key) return a.key < b.key;
  return a.row->persistent_id < b.row->persistent_id;
}

void assemble_into(const TreeGrouping& grouping, const std::vector<const MusicLibraryRow*>& rows,
                   std::unordered_set<std::string>& on_path, std::vector<MusicLibraryNode>& out) {
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  for (const MusicLibraryRow* r : rows) keyed.push_back({r, name_key(r->name)});
  std::sort(keyed.begin(), keyed.end(), keyed_order);
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) {
    const MusicLibraryRow& r = *k.row;
    MusicLibraryNode node{r.persistent_id, r.name, r.kind, r.track_count, {}};
    // Rows sharing one id share its children; a folder already being assembled above itself
    // gets none, so such a listing cannot make assembly run forever.
    if (is_folder(r) && on_path.insert(r.persistent_id).second) {
      if (auto it = grouping.by_parent.find(r.persistent_id); it != grouping.by_parent.end())
        assemble_into(grouping, it->second, on_path, node.children);
      on_path.erase(r.persistent_id);
    }
    out.push_back(std::move(node));
  }
}

}  // namespace

bool tree_order(const MusicLibraryRow& a, const MusicLibraryRow& b) {
  return keyed_order(Keyed{&a, name_key(a.name)}, Keyed{&b, name_key(b.name)});
}

std::vector<MusicLibraryNode> assemble_tree_nodes(const TreeGrouping& grouping,
                                                  const std::optional<std::string>& parent) {
  std::vector<MusicLibraryNode> out;
  std::unordered_set<std::string> on_path;
  if (!parent) {
    assemble_into(grouping, grouping.roots, on_path, out);
  } else if (auto it = grouping.by_parent.find(*parent); it != grouping.by_parent.end()) {
    on_path.insert(*parent);
    assemble_into(grouping, it->second, on_path, out);
  }
  return out;
}

std::vector<MusicLibraryNode> build_library_tree(const std::vector<MusicLibraryRow>& rows) {
  if (rows.empty()) return {};
  std::unordered_map<std::string_view, const MusicLibraryRow*> index;
  index.reserve(rows.size());
  for (const MusicLibraryRow& r : rows) index.insert_or_assign(r.persistent_id, &r);  // the later row wins

  TreeGrouping grouping;
  for (const MusicLibraryRow& r : rows) {
    const std::string* key = nullptr;
    if (r.parent_persistent_id && *r.parent_persistent_id != r.persistent_id) {
      auto found = index.find(*r.parent_persistent_id);
      if (found != index.end() && is_folder(*found->second)) {
        key = &*r.parent_persistent_id;
        const std::string* current = key;
        // Only a loop through the row itself makes it a root. A walk that goes round a loop
        // higher up (its ancestors point at each other) ends after as many steps as there are
        // rows and keeps the parent: those ancestors become roots themselves, so the row still
        // hangs under its own folder.
        for (size_t steps = 0; steps < rows.size(); ++steps) {
          if (*current == r.persistent_id) {
            key = nullptr;
            break;
          }
          auto up = index.find(*current);
          if (up == index.end() || !up->second->parent_persistent_id) break;
          current = &*up->second->parent_persistent_id;
        }
      }
    }
    if (key)
      grouping.by_parent[*key].push_back(&r);
    else
      grouping.roots.push_back(&r);
  }
  return assemble_tree_nodes(grouping, std::nullopt);
}

}  // namespace marvolt::music_library
