/*
 * Turns the catalogue tables into one comparable text, and checks full-text indexes against the
 * tables they index. The dump reads a fixed list of queries in a fixed order. The index check
 * takes each definition from the schema, builds a fresh index from the content table and compares
 * the two word by word in both directions. Its working tables have fixed names in the temp schema,
 * so indexes are handled one at a time and the tables dropped between them.
 */
#include "support/catalog_sync_payload.hpp"

#include <fmt/format.h>

#include <cctype>

namespace marvolt::testing::catalog {

namespace {

// A blob is shown by its length only, so x'0080FF' reads "blob[3]" and two different blobs of
// three bytes look the same in a dump.
std::string cell(const db::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "NULL";
        else if constexpr (std::is_same_v<T, db::Blob>) return fmt::format("blob[{}]", x.size());
        else if constexpr (std::is_same_v<T, std::string>) return x;
        else return fmt::format("{}", x);
      },
      v.v);
}

}  // namespace

// Equal dumps mean equal rows in these tables, within what cell shows.
std::string catalog_dump(db::Connection& c) {
  // Each query that can return several rows is ordered, so the order of writing does not show. The
  // content blocks name their columns in order to leave out created_at and updated_at.
  static const char* const kQueries[] = {
      "SELECT * FROM artista ORDER BY id", "SELECT * FROM portada_album ORDER BY id", "SELECT * FROM elenco ORDER BY id",
      "SELECT * FROM danza ORDER BY id", "SELECT * FROM danza_categoria ORDER BY 1, 2",
      "SELECT * FROM danza_linea_vivencia ORDER BY 1, 2", "SELECT * FROM danza_nivel ORDER BY 1, 2",
      "SELECT * FROM danza_fase_curva ORDER BY 1, 2", "SELECT * FROM danza_agrupacion ORDER BY 1, 2",
      "SELECT * FROM danza_contenido_fuente ORDER BY id",
      "SELECT id, contenido_fuente_id, clave, contenido, orden FROM danza_contenido_bloque ORDER BY id",
      "SELECT * FROM danza_traduccion ORDER BY 1, 2", "SELECT * FROM enum_traduccion ORDER BY 1, 2, 3",
      "SELECT * FROM cancion ORDER BY id", "SELECT * FROM cancion_artista ORDER BY 1, 2, 3",
      "SELECT * FROM cancion_fingerprint ORDER BY id", "SELECT * FROM elenco_danza ORDER BY 1, 2",
      "SELECT * FROM elenco_cancion ORDER BY 1, 2", "SELECT * FROM elenco_carpeta ORDER BY id",
      "SELECT * FROM elenco_carpeta_cancion ORDER BY 1, 2", "SELECT * FROM catalog_bundle ORDER BY 1",
      "SELECT * FROM asociacion_danza_cancion ORDER BY id", "SELECT * FROM item_sesion ORDER BY id",
      "SELECT * FROM nota_personal_danza ORDER BY id", "SELECT * FROM usuario_cancion ORDER BY 1, 2",
      "SELECT * FROM archivo_audio_local ORDER BY id",
      "SELECT valor FROM configuracion_local WHERE clave = 'catalog_publication_version'"};
  std::string out;
  for (const char* sql : kQueries) {
    // The query heads its rows, so an empty table still leaves a line and a difference can be
    // traced to its table.
    out += sql;
    out += '\n';
    auto st = c.prepare(sql).value();
    while (st.step().value()) {
      const db::Row row = st.row();
      for (int i = 0; i < row.column_count(); ++i) out += (i ? "|" : "") + cell(row.value(i));
      out += '\n';
    }
  }
  return out;
}

namespace {

// One full-text table's definition: its column definitions as written and its options.
struct IndexDefinition {
  std::string name;
  std::vector<std::string> columns;  // "nombre", "idioma UNINDEXED"
  // Stays empty when the definition names no content table.
  std::string content;
  // FTS5 itself falls back to rowid when the option is absent.
  std::string content_rowid = "rowid";
  std::string tokenize;
};

// The casts matter for accented text: isspace is undefined for negative values, which the bytes of
// such letters are where char is signed.
std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Takes off one matching pair; the size test keeps a lone quote from counting as both ends.
std::string unquoted(std::string s) {
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// "CREATE VIRTUAL TABLE x USING fts5(a, b UNINDEXED, content='t', tokenize='…')"; no argument
// of ours holds a comma.
IndexDefinition read_definition(const std::string& name, const std::string& sql) {
  IndexDefinition d{name, {}, {}, "rowid", {}};
  // The first opening and the last closing parenthesis bound the arguments, so any pair within
  // them stays part of the text.
  const size_t open = sql.find('(');
  const size_t close = sql.rfind(')');
  // Unreadable text gives a definition without content, which the check then reports.
  if (open == std::string::npos || close == std::string::npos || close < open) return d;
  std::string_view args(sql.data() + open + 1, close - open - 1);
  while (!args.empty()) {
    const size_t comma = args.find(',');
    const std::string item = trimmed(args.substr(0, comma));
    args = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    // An equals sign tells an option from a column. For "nombre, idioma UNINDEXED,
    // content='danza'" the columns are "nombre" and "idioma UNINDEXED", and content is danza.
    // Options other than the three below are passed over.
    if (const size_t eq = item.find('='); eq != std::string::npos) {
      const std::string key = trimmed(std::string_view(item).substr(0, eq));
      const std::string value = unquoted(trimmed(std::string_view(item).substr(eq + 1)));
      if (key == "content") d.content = value;
      else if (key == "content_rowid") d.content_rowid = value;
      else if (key == "tokenize") d.tokenize = value;
    } else if (!item.empty()) {
      d.columns.push_back(item);
    }
  }
  return d;
}

std::vector<IndexDefinition> index_definitions(db::Connection& c) {
  // Finds the indexes by their stored SQL, so a new one is covered without a list to keep. Temp
  // tables are not in sqlite_master, so the working copy is not picked up.
  return db::query(
             c,
             "SELECT name, sql FROM sqlite_master WHERE type = 'table'"
             " AND sql LIKE 'CREATE VIRTUAL TABLE % USING fts5%' ORDER BY name",
             [](const db::Row& r) { return read_definition(r.get<std::string>(0), r.get<std::string>(1)); })
      .value();
}

// "idioma UNINDEXED" gives "idioma"; without a space the whole text is the name.
std::string column_name(const std::string& definition) { return definition.substr(0, definition.find(' ')); }

std::string joined(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(between) : std::string()) + parts[i];
  return out;
}

// The instances (row, word, column, position) of `from` that `other` lacks, by row.
std::vector<std::string> instances_beyond(db::Connection& c, const std::string& from, const std::string& other) {
  // A word reads as term@column:offset, so "row 7: agua@nombre:0" is the first word of nombre in
  // row 7. At most ten rows are listed, to keep a failure readable.
  return db::query(c,
                   fmt::format("SELECT doc, group_concat(term || '@' || col || ':' || offset, ' ') FROM ("
                               "SELECT doc, term, col, offset FROM {0} EXCEPT SELECT doc, term, col, offset FROM {1}"
                               " ORDER BY 1, 3, 4) GROUP BY doc ORDER BY doc LIMIT 10",
                               from, other),
                   [](const db::Row& r) { return fmt::format("row {}: {}", r.get<int64_t>(0), r.get<std::string>(1)); })
      .value();
}

// The vocabulary tables go before the index copy that one of them reads. IF EXISTS lets this run
// when none or only some were made.
void drop_copies(db::Connection& c) {
  (void)c.exec("DROP TABLE IF EXISTS temp.mv_vocab_index; DROP TABLE IF EXISTS temp.mv_vocab_copy;"
               " DROP TABLE IF EXISTS temp.mv_index_copy");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> search_indexes(db::Connection& c) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const IndexDefinition& d : index_definitions(c)) out.emplace_back(d.name, d.content);
  return out;
}

std::vector<std::string> search_index_differences(db::Connection& c) {
  std::vector<std::string> found;
  for (const IndexDefinition& d : index_definitions(c)) {
    // Without a content table there is no text to index afresh.
    if (d.content.empty()) {
      found.push_back(d.name + ": no content table");
      continue;
    }
    // The rank of 1 makes FTS5 compare the index with its external content table and not just with
    // itself. A failure is noted and the comparison goes on, as that shows which words differ.
    if (auto checked = c.exec(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", d.name));
        !checked)
      found.push_back(fmt::format("{}: integrity-check: {}", d.name, checked.error().display()));

    // A fresh index of the same columns and tokenizer, holding the content table's text now.
    std::vector<std::string> names;
    // The INSERT takes bare names, while the CREATE needs the definitions with UNINDEXED.
    for (const std::string& column : d.columns) names.push_back(column_name(column));
    drop_copies(c);
    // The copy takes over the content table's row ids, the columns and the tokenizer; otherwise
    // rows and words would differ even for a correct index.
    const std::string made = fmt::format(
        "CREATE VIRTUAL TABLE temp.mv_index_copy USING fts5({0}, tokenize='{1}');"
        " INSERT INTO temp.mv_index_copy (rowid, {2}) SELECT {3}, {2} FROM main.{4};"
        " CREATE VIRTUAL TABLE temp.mv_vocab_index USING fts5vocab(main, {5}, instance);"
        " CREATE VIRTUAL TABLE temp.mv_vocab_copy USING fts5vocab(temp, mv_index_copy, instance)",
        joined(d.columns, ", "), d.tokenize, joined(names, ", "), d.content_rowid, d.content, d.name);
    // The script may have stopped after making some of the tables, so they are dropped here too.
    if (auto r = c.exec(made); !r) {
      found.push_back(fmt::format("{}: cannot index {} afresh: {}", d.name, d.content, r.error().display()));
      drop_copies(c);
      continue;
    }
    // Words left in the index after their text changed or went; the next loop finds text that
    // never reached the index.
    for (const std::string& row : instances_beyond(c, "temp.mv_vocab_index", "temp.mv_vocab_copy"))
      found.push_back(fmt::format("{}: {} indexed beyond the text of {}", d.name, row, d.content));
    for (const std::string& row : instances_beyond(c, "temp.mv_vocab_copy", "temp.mv_vocab_index"))
      found.push_back(fmt::format("{}: {} of {} not indexed", d.name, row, d.content));
    // EXCEPT works on distinct rows, so an instance held twice on one side escapes both loops.
    // Counting catches it.
    const auto instances = [&](const char* vocab) {
      return db::query_scalar<int64_t>(c, fmt::format("SELECT count(*) FROM {}", vocab)).value();
    };
    const int64_t indexed = instances("temp.mv_vocab_index"), written = instances("temp.mv_vocab_copy");
    if (indexed != written)
      found.push_back(fmt::format("{}: {} word instances indexed, {} in the text of {}", d.name, indexed, written,
                                  d.content));
    drop_copies(c);
  }
  // Empty when every index agrees with its table.
  return found;
}

}  // namespace marvolt::testing::catalog
