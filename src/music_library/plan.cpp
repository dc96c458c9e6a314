/*
 * Computes an import plan (collections, sessions, warnings) from the library tree, the selection,
 * the decisions so far and what the user already owns; nothing is written anywhere. Each chosen
 * playlist is placed under a chosen root folder or in a loose group, given a destination, dropped
 * if already imported, and finally checked for a free title. Questions that are still open become
 * unresolved warnings, and a later call with more decisions settles them. The steps pass along
 * pointers and views into the arguments, so these must stay unchanged during the call.
 */
#include "music_library/plan.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace marvolt::music_library {

namespace {

using KeySet = std::unordered_set<std::string>;

// Step 1: every node by id with the folder that holds it, in pre-order.
struct TreeIndex {
  // The holder is null for a node at the top of the library. The map's keys are views into the
  // nodes' own ids.
  struct Entry {
    const MusicLibraryNode* node;
    const MusicLibraryNode* holder;
  };
  std::unordered_map<std::string_view, Entry> by_id;
  std::vector<const MusicLibraryNode*> walk;

  const MusicLibraryNode* node(std::string_view id) const {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second.node;
  }
};

void index_nodes(const std::vector<MusicLibraryNode>& nodes, const MusicLibraryNode* holder, TreeIndex& index) {
  for (const MusicLibraryNode& n : nodes) {
    // When an id occurs twice, the first node in pre-order keeps the entry and its place in the
    // walk; the children of the later one are still visited.
    if (index.by_id.emplace(n.persistent_id, TreeIndex::Entry{&n, holder}).second) index.walk.push_back(&n);
    index_nodes(n.children, &n, index);
  }
}

TreeIndex index_library_tree(const std::vector<MusicLibraryNode>& tree) {
  TreeIndex index;
  index_nodes(tree, nullptr, index);
  return index;
}

// Nearest first.
std::vector<const MusicLibraryNode*> folder_ancestors(const TreeIndex& index, std::string_view id) {
  std::vector<const MusicLibraryNode*> out;
  auto it = index.by_id.find(id);
  while (it != index.by_id.end() && it->second.holder) {
    const MusicLibraryNode* up = it->second.holder;
    out.push_back(up);
    if (out.size() > index.by_id.size()) break;  // ids are unique in a tree; never loop regardless
    it = index.by_id.find(up->persistent_id);
  }
  return out;
}

// Compares the exact text, not the name key, and keeps the order of first appearance.
void push_distinct_name(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

struct Placement {
  const MusicLibraryNode* playlist;
  const MusicLibraryNode* root = nullptr;            // rooted: the outermost chosen root above
  std::vector<const MusicLibraryNode*> path;         // rooted: below the root, down to the own folder
  const MusicLibraryNode* parent = nullptr;          // loose: the own folder (none at the top)
  bool rooted() const { return root != nullptr; }
};

// Where a session goes; equal when kind and text are.
std::string target_existing(std::string_view id) { return fmt::format("e{}", id); }
// The leading letter keeps an existing collection's id and a planned key from ever being equal,
// and step 8 reads it to tell which stored titles apply.
std::string target_new(std::string_view key) { return fmt::format("n{}", key); }
constexpr std::string_view kTargetNone = "0";

// One chosen playlist on its way to a session. The target is the scope in which titles must
// differ; existing_id is set exactly when that target is an existing collection. counting_key is
// set when the top folder or loose group matched a collection by name, and feeds the totals of
// that warning.
struct SessionEntry {
  std::string target;
  std::vector<std::string> tags;
  std::optional<std::string> collection_key;
  std::optional<std::string> container_name;
  std::optional<std::string> existing_id;
  std::optional<std::string> counting_key;
  const MusicLibraryNode* playlist = nullptr;
  bool skip = false;
};

// A root folder or loose group whose name met an existing top-level collection, with the user's
// answer on importing what is missing, or none while unanswered.
struct MatchedItem {
  std::string key;
  std::string name;
  std::optional<bool> decision;
};

// Answers lookups over the user's decisions, collections and sessions. It keeps references to the
// first two and pointers into the collection list, so both must outlive it and the list must not
// be changed meanwhile.
class Planner {
 public:
  Planner(const MusicImportDecisions& decisions, const std::vector<ExistingCollectionRow>& existing,
          const std::vector<OwnedSessionRow>& owned)
      : decisions_(decisions), existing_(existing) {
    for (const OwnedSessionRow& s : owned) {
      std::string key = name_key(s.titulo);
      if (s.coleccion_ids.empty()) unfiled_titles_.insert(key);
      // A session filed in several collections blocks its title in each of them; one filed nowhere
      // counts as unfiled instead.
      for (const std::string& c : s.coleccion_ids) titles_by_collection_[c].insert(key);
    }
    for (const ExistingCollectionRow& c : existing_) existing_by_id_.emplace(c.id, &c);
  }

  const KeySet& titles_in(const std::string& coleccion_id) const {
    // A shared empty set lets the function return a reference even for a collection without
    // sessions.
    static const KeySet none;
    auto it = titles_by_collection_.find(coleccion_id);
    return it == titles_by_collection_.end() ? none : it->second;
  }
  const KeySet& unfiled_titles() const { return unfiled_titles_; }

  const ExistingCollectionRow* existing_by_id(const std::string& id) const {
    auto it = existing_by_id_.find(id);
    return it == existing_by_id_.end() ? nullptr : it->second;
  }

  // The first top-level collection whose name has the folder's key.
  const ExistingCollectionRow* top_match(const std::string& folder_name) const {
    const std::string key = name_key(folder_name);
    for (const ExistingCollectionRow& c : existing_)
      if (!c.coleccion_padre_id && name_key(c.nombre) == key) return &c;
    return nullptr;
  }
  const ExistingCollectionRow* sub_match(const ExistingCollectionRow* upper, const std::string& folder_name) const {
    // A folder still to be created has no subcollections to match, so callers may pass the result
    // of top_match unchecked.
    if (!upper) return nullptr;
    const std::string key = name_key(folder_name);
    for (const ExistingCollectionRow& c : existing_)
      if (c.coleccion_padre_id == upper->id && name_key(c.nombre) == key) return &c;
    return nullptr;
  }

  // Three answers: true, false, or none when the user has not decided. Callers compare with false
  // explicitly, so that an open question does not skip anything.
  std::optional<bool> import_missing(std::string_view key) const {
    for (const auto& d : decisions_.existing_collections)
      if (d.collection_key == key) return d.import_missing;
    return std::nullopt;
  }

  // Keeps two promises step 5 relies on when it dereferences: NewCollection comes back just for a
  // group with a folder, and Existing just with an id that is in the list. A request for a new
  // collection on the library group therefore gives NoCollection, and an id that is no longer
  // known gives the group's default.
  LooseDestination resolve_loose_destination(const std::string& group_key, bool folder_group) const {
    const LooseDestination fallback{folder_group ? LooseDestination::Kind::NewCollection
                                                 : LooseDestination::Kind::NoCollection,
                                    {}};
    for (const auto& d : decisions_.loose_destinations) {
      if (d.group_key != group_key) continue;
      switch (d.destination.kind) {
        case LooseDestination::Kind::NewCollection:
          return fallback;
        case LooseDestination::Kind::Existing:
          return existing_by_id(d.destination.coleccion_id) ? d.destination : fallback;
        case LooseDestination::Kind::NoCollection:
          return d.destination;
      }
    }
    return fallback;
  }

  // Safe to repeat for each playlist of a folder: the first call for a key fixes its name, parent
  // and existing id, and later ones change nothing. Callers add a parent before its child, so the
  // list can be worked through in order. The session count starts at 0 and is filled in step 9.
  void add_planned_collection(std::vector<PlannedCollection>& list, std::string key, std::string name,
                              std::optional<std::string> parent_key, std::optional<std::string> existing_id) const {
    for (const PlannedCollection& c : list)
      if (c.key == key) return;
    list.push_back({std::move(key), std::move(name), std::move(parent_key), std::move(existing_id), 0});
  }

 private:
  const MusicImportDecisions& decisions_;
  const std::vector<ExistingCollectionRow>& existing_;
  std::unordered_map<std::string, const ExistingCollectionRow*> existing_by_id_;
  std::unordered_map<std::string, KeySet> titles_by_collection_;
  KeySet unfiled_titles_;
};

constexpr size_t kMaxTags = 10;

}  // namespace

// The order of the steps matters: depth answers remove playlists before anything is counted, owned
// titles are dropped before names are compared, and collections are pruned once the sessions are
// final. Decisions are looked up by key or id, so one that no longer fits the selection has no
// effect.
MusicImportPlan build_import_plan(const std::vector<MusicLibraryNode>& tree, const MusicLibrarySelection& selection,
                                  const MusicImportDecisions& decisions,
                                  const std::vector<ExistingCollectionRow>& existing,
                                  const std::vector<OwnedSessionRow>& owned) {
  MusicImportPlan plan;
  const Planner planner(decisions, existing, owned);

  // Step 1.
  const TreeIndex index = index_library_tree(tree);

  // Step 2: the chosen playlists in walk order, each placed.
  const std::unordered_set<std::string_view> chosen(selection.playlist_ids.begin(), selection.playlist_ids.end());
  std::unordered_set<std::string_view> roots;
  // Ids that are unknown or belong to a playlist are ignored here, so their playlists are placed
  // as if no such root had been chosen.
  for (const std::string& id : selection.root_folder_ids)
    if (const MusicLibraryNode* n = index.node(id); n && n->kind == MusicLibraryKind::Folder) roots.insert(id);

  std::vector<Placement> placements;
  if (!chosen.empty()) {
    for (const MusicLibraryNode* n : index.walk) {
      if (n->kind == MusicLibraryKind::Folder || !chosen.count(n->persistent_id)) continue;
      std::vector<const MusicLibraryNode*> up = folder_ancestors(index, n->persistent_id);
      Placement p{n};
      if (!up.empty()) {
        // The outermost chosen root is the farthest ancestor in the root set.
        std::optional<size_t> k;
        // No break, so the last hit, the farthest one, wins. For a playlist in Root/A/B with Root
        // and A both chosen, the ancestors are B, A, Root and k ends at 2; the first two,
        // reversed, give the path A, B.
        for (size_t i = 0; i < up.size(); ++i)
          if (roots.count(up[i]->persistent_id)) k = i;
        if (k) {
          p.root = up[*k];
          p.path.assign(up.begin(), up.begin() + static_cast<std::ptrdiff_t>(*k));
          std::reverse(p.path.begin(), p.path.end());
        } else {
          p.parent = up.front();
        }
      }
      placements.push_back(std::move(p));
    }
  }

  // Step 3: depth check per root, roots in order of their first rooted playlist.
  std::vector<DepthFlattenWarning> depth_warnings;
  // Playlists whose flattening the user declined; step 5 passes over them, so they count neither
  // as sessions nor in any total.
  std::unordered_set<const MusicLibraryNode*> skipped;
  {
    std::vector<const MusicLibraryNode*> root_order;
    for (const Placement& p : placements)
      if (p.rooted() && std::find(root_order.begin(), root_order.end(), p.root) == root_order.end())
        root_order.push_back(p.root);
    for (const MusicLibraryNode* root : root_order) {
      DepthFlattenWarning w{root->persistent_id, root->name, {}, {}, 0, std::nullopt, false};
      std::vector<const MusicLibraryNode*> deep;
      for (const Placement& p : placements) {
        // Collections have two levels, so a path of 0 or 1 folders fits as it is. From 2 on, the
        // first folder becomes the subcollection and the rest is flattened: for Root/A/B/C the
        // warning lists B as flattened into A, while C shows up just as a tag. Loose playlists
        // have a null root and drop out here too.
        if (p.root != root || p.path.size() < 2) continue;
        push_distinct_name(w.flattened_folders, p.path[1]->name);
        push_distinct_name(w.into_subcollections, p.path[0]->name);
        ++w.session_count;
        deep.push_back(p.playlist);
      }
      if (deep.empty()) continue;
      // With the missing sessions of this root declined, step 5 skips all its playlists, so asking
      // about depth would be pointless. They are not put in the skipped set, which keeps them in
      // the totals of the existing-collection warning.
      if (planner.top_match(root->name) &&
          planner.import_missing(fmt::format("folder:{}", root->persistent_id)) == std::optional<bool>(false))
        continue;
      for (const FlattenDecision& d : decisions.flatten) {
        if (d.folder_id != root->persistent_id) continue;
        w.decision = d.accept;
        w.resolved = true;
        // Only the deep playlists go; those directly in the root or in a first-level folder are
        // still planned.
        if (!d.accept) skipped.insert(deep.begin(), deep.end());
        break;
      }
      depth_warnings.push_back(std::move(w));
    }
  }

  // Step 4: loose groups in order of their first playlist.
  struct LooseGroup {
    std::string key;
    const MusicLibraryNode* parent;
    uint32_t count = 0;
    LooseDestination destination;
  };
  std::vector<LooseGroup> groups;
  // Playlists at the top of the library share one group; the others are grouped by the folder that
  // directly holds them.
  auto group_key_of = [](const Placement& p) {
    return p.parent ? fmt::format("loose:{}", p.parent->persistent_id) : std::string("loose:library");
  };
  for (const Placement& p : placements) {
    if (p.rooted()) continue;
    const std::string key = group_key_of(p);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const LooseGroup& g) { return g.key == key; });
    if (it == groups.end()) {
      groups.push_back({key, p.parent, 0, {}});
      // The push may have moved the vector's storage, which invalidates the iterator found before
      // it.
      it = std::prev(groups.end());
    }
    ++it->count;
  }
  std::vector<LooseGroupWarning> loose_warnings;
  for (LooseGroup& g : groups) {
    // Resolved once per group, after counting, so every playlist of a group goes to the same place
    // and the warning shows the destination really used.
    g.destination = planner.resolve_loose_destination(g.key, g.parent != nullptr);
    loose_warnings.push_back({g.key, g.parent ? std::optional<std::string>(g.parent->name) : std::nullopt, g.count,
                              g.destination});
  }

  // Step 5: planned collections and session entries.
  std::vector<MatchedItem> matched;
  // Records a match once per key, in order of first use, but returns the user's answer on every
  // call, since each playlist needs it for its skip flag.
  auto add_matched = [&](const std::string& key, const std::string& name) {
    const std::optional<bool> d = planner.import_missing(key);
    if (std::none_of(matched.begin(), matched.end(), [&](const MatchedItem& m) { return m.key == key; }))
      matched.push_back({key, name, d});
    return d;
  };
  std::vector<SessionEntry> entries;
  for (const Placement& p : placements) {
    if (skipped.count(p.playlist)) continue;
    SessionEntry e;
    e.playlist = p.playlist;
    if (p.rooted()) {
      const MusicLibraryNode& root = *p.root;
      const std::string root_key = fmt::format("folder:{}", root.persistent_id);
      const ExistingCollectionRow* match = planner.top_match(root.name);
      if (match) {
        // Counted under the root even if the playlist ends up in a subcollection, because the
        // question to the user is asked once for the whole root.
        e.counting_key = root_key;
        e.skip = add_matched(root_key, root.name) == std::optional<bool>(false);
      }
      planner.add_planned_collection(plan.collections, root_key, root.name, std::nullopt,
                                     match ? std::optional<std::string>(match->id) : std::nullopt);
      if (p.path.empty()) {
        e.target = match ? target_existing(match->id) : target_new(root_key);
        e.collection_key = root_key;
        e.container_name = root.name;
        if (match) e.existing_id = match->id;
      } else {
        const MusicLibraryNode& sub = *p.path.front();
        const std::string sub_key = fmt::format("folder:{}", sub.persistent_id);
        const ExistingCollectionRow* sub_match = planner.sub_match(match, sub.name);
        planner.add_planned_collection(plan.collections, sub_key, sub.name, root_key,
                                       sub_match ? std::optional<std::string>(sub_match->id) : std::nullopt);
        // Two folders whose names match the same existing collection get different keys but one
        // target, so their titles are checked against each other.
        e.target = sub_match ? target_existing(sub_match->id) : target_new(sub_key);
        e.collection_key = sub_key;
        e.container_name = sub.name;
        if (sub_match) e.existing_id = sub_match->id;
        // Starts at 1 because the first folder is already the subcollection: the path A, B, C
        // gives the tags B and C. Folders past the tenth tag are left out.
        for (size_t i = 1; i < p.path.size() && e.tags.size() < kMaxTags; ++i) e.tags.push_back(p.path[i]->name);
      }
    } else {
      const std::string key = group_key_of(p);
      const LooseGroup& g = *std::find_if(groups.begin(), groups.end(), [&](const LooseGroup& x) { return x.key == key; });
      switch (g.destination.kind) {
        case LooseDestination::Kind::NewCollection: {
          const MusicLibraryNode& folder = *p.parent;  // only folder groups get a new collection
          const ExistingCollectionRow* match = planner.top_match(folder.name);
          if (match) {
            e.counting_key = key;
            e.skip = add_matched(key, folder.name) == std::optional<bool>(false);
          }
          planner.add_planned_collection(plan.collections, key, folder.name, std::nullopt,
                                         match ? std::optional<std::string>(match->id) : std::nullopt);
          e.target = match ? target_existing(match->id) : target_new(key);
          e.collection_key = key;
          e.container_name = folder.name;
          if (match) e.existing_id = match->id;
          break;
        }
        case LooseDestination::Kind::Existing: {
          const std::string& x = g.destination.coleccion_id;
          // The dereference holds because resolve_loose_destination lets through just the ids it
          // has found.
          const ExistingCollectionRow& c = *planner.existing_by_id(x);
          std::optional<std::string> parent_key;
          if (c.coleccion_padre_id) {
            // The parent is listed too, ahead of the child, so that the child's parent_key leads
            // to an entry; step 9 keeps it even without sessions of its own.
            parent_key = fmt::format("existing:{}", *c.coleccion_padre_id);
            if (const ExistingCollectionRow* q = planner.existing_by_id(*c.coleccion_padre_id))
              planner.add_planned_collection(plan.collections, *parent_key, q->nombre, std::nullopt, q->id);
          }
          const std::string own_key = fmt::format("existing:{}", x);
          planner.add_planned_collection(plan.collections, own_key, c.nombre, parent_key, x);
          // The same collection may also be in the plan under a folder key. Both share this
          // target, so a title used through one is taken for the other. No counting key is set:
          // the user picked this collection, so there is no match to ask about.
          e.target = target_existing(x);
          e.collection_key = own_key;
          e.container_name = c.nombre;
          e.existing_id = x;
          break;
        }
        case LooseDestination::Kind::NoCollection:
          e.target = std::string(kTargetNone);
          break;
      }
    }
    entries.push_back(std::move(e));
  }

  // Step 6: sessions already imported.
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> counts;  // key -> (total, already)
  // Points into entries, which must not grow from here on.
  std::vector<const SessionEntry*> kept;
  for (const SessionEntry& e : entries) {
    // Compares the playlist's own name, not a title chosen in a conflict. Unfiled sessions have no
    // existing_id, so a repeat among them is not dropped here but turns up as a name conflict in
    // step 8.
    const bool already = e.existing_id && planner.titles_in(*e.existing_id).count(name_key(e.playlist->name));
    if (e.counting_key) {
      auto& c = counts[*e.counting_key];
      ++c.first;
      if (already) ++c.second;
    }
    // Tested after counting, so a declined folder still reports its full totals, yet adds nothing
    // to already_imported.
    if (e.skip) continue;
    if (already) {
      ++plan.already_imported;
      continue;
    }
    kept.push_back(&e);
  }

  // Step 7.
  std::vector<ExistingCollectionWarning> existing_warnings;
  for (const MatchedItem& m : matched) {
    const auto it = counts.find(m.key);
    const uint32_t total = it == counts.end() ? 0 : it->second.first;
    const uint32_t already = it == counts.end() ? 0 : it->second.second;
    // With 5 playlists of which 2 are owned, the warning says 3 are missing and waits for an
    // answer; either answer resolves it. With all 5 owned there is nothing to ask and it starts
    // out resolved.
    existing_warnings.push_back({m.key, m.name, total, already, total > already ? total - already : 0, m.decision,
                                 already >= total || m.decision.has_value()});
  }

  // Step 8: titles and name conflicts.
  std::unordered_map<std::string, KeySet> taken;
  // Suggestions are kept apart from taken titles: they stop two conflicts from being offered the
  // same name, but do not block a title the user enters.
  std::unordered_map<std::string, KeySet> suggested;
  // The first use of a target loads the titles stored there; a new collection starts empty. The
  // reference stays valid while other targets are added, as an unordered_map does not move its
  // elements.
  auto taken_of = [&](const SessionEntry& e) -> KeySet& {
    auto [it, fresh] = taken.try_emplace(e.target);
    if (fresh) {
      if (e.target == kTargetNone)
        it->second = planner.unfiled_titles();
      else if (e.target.front() == 'e')
        it->second = planner.titles_in(e.target.substr(1));
    }
    return it->second;
  };
  std::vector<SessionNameConflictWarning> name_warnings;
  for (const SessionEntry* e : kept) {
    KeySet& used = taken_of(*e);
    std::string title = e->playlist->name;
    std::optional<std::string> planned = title;
    std::string key = name_key(title);
    if (used.count(key)) {
      KeySet& proposed = suggested[e->target];
      auto in_u = [&](const std::string& k) { return used.count(k) || proposed.count(k); };
      std::string suggestion;
      // The last tag is the innermost one kept, so "Mix" from a folder Live is offered as "Mix ·
      // Live". Without tags, or when that is taken, numbers follow: of three playlists called
      // "Mix" for one new collection, the first keeps its name and the others are offered "Mix
      // (2)" and "Mix (3)".
      if (!e->tags.empty()) {
        std::string candidate = fmt::format("{} \u00b7 {}", title, e->tags.back());
        if (!in_u(name_key(candidate))) suggestion = std::move(candidate);
      }
      if (suggestion.empty()) {
        for (uint64_t n = 2;; ++n) {
          std::string candidate = fmt::format("{} ({})", title, n);
          if (!in_u(name_key(candidate))) {
            suggestion = std::move(candidate);
            break;
          }
        }
      }
      proposed.insert(name_key(suggestion));
      SessionNameConflictWarning w{e->playlist->persistent_id, title, e->container_name, suggestion, std::nullopt,
                                   false};
      for (const SessionNameDecision& d : decisions.session_names) {
        if (d.playlist_id != e->playlist->persistent_id) continue;
        w.decision = d.choice;
        if (d.choice.kind == SessionNameChoice::Kind::Skip) {
          w.resolved = true;
          planned.reset();
        } else {
          const std::string trimmed(trim_unicode(d.choice.title));
          // An empty or taken title leaves the warning unresolved, and the session stays in the
          // plan under the playlist's own name. That repeats a title, but the plan is then not
          // ready.
          if (!trimmed.empty() && !used.count(name_key(trimmed))) {
            w.resolved = true;
            planned = trimmed;
          }
        }
        break;
      }
      name_warnings.push_back(std::move(w));
    }
    if (planned) {
      // Claims the title for the sessions after it, so in one target the earlier playlist keeps a
      // shared name. The key must be taken before the title is moved away below; a skipped
      // playlist claims nothing.
      used.insert(name_key(*planned));
      plan.sessions.push_back({e->playlist->persistent_id, std::move(*planned), e->collection_key, e->tags,
                               e->playlist->track_count});
    }
  }

  // Step 9: counts, then keep collections with sessions or with a child that has some.
  for (PlannedCollection& c : plan.collections)
    c.new_sessions = static_cast<uint32_t>(std::count_if(plan.sessions.begin(), plan.sessions.end(), [&](const PlannedSession& s) {
      return s.collection_key == c.key;
    }));
  // Collected in full before erasing, because a parent comes earlier in the list than its child
  // and may have no sessions itself.
  std::unordered_set<std::string> parents_in_use;
  for (const PlannedCollection& c : plan.collections)
    if (c.new_sessions > 0 && c.parent_key) parents_in_use.insert(*c.parent_key);
  std::erase_if(plan.collections,
                [&](const PlannedCollection& c) { return c.new_sessions == 0 && !parents_in_use.count(c.key); });

  // Step 10.
  bool all_resolved = true;
  // Resolved warnings stay in the plan as well, so the choices made remain visible. Loose groups
  // have a default destination and therefore do not hold the plan back.
  for (auto& w : depth_warnings) {
    all_resolved = all_resolved && w.resolved;
    plan.warnings.emplace_back(std::move(w));
  }
  for (auto& w : loose_warnings) plan.warnings.emplace_back(std::move(w));
  for (auto& w : existing_warnings) {
    all_resolved = all_resolved && w.resolved;
    plan.warnings.emplace_back(std::move(w));
  }
  for (auto& w : name_warnings) {
    all_resolved = all_resolved && w.resolved;
    plan.warnings.emplace_back(std::move(w));
  }
  // A plan without sessions is not ready even when nothing is left to ask, for instance when
  // everything chosen is already imported.
  plan.ready = !plan.sessions.empty() && all_resolved;
  return plan;
}

}  // namespace marvolt::music_library

namespace marvolt::codec {

// The names are indexed by the variant's alternative, so their order must follow the order of the
// types in PlanWarning. The warning's fields are laid flat beside "kind"; a field with that same
// name would overwrite it.
json Codec<music_library::PlanWarning>::write(const music_library::PlanWarning& w) {
  static constexpr std::string_view kinds[] = {"depth_flatten", "loose_group", "existing_collection",
                                               "session_name_conflict"};
  json out = json::object();
  out["kind"] = kinds[w.index()];
  json fields = std::visit([](const auto& v) { return codec::write(v); }, w);
  for (auto& [k, v] : fields.items()) out[k] = std::move(v);
  return out;
}

}  // namespace marvolt::codec
