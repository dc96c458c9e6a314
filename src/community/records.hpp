// The records of the community API: what the front end sends, what the product server answers
// and what goes back to the front end. Each is read strictly (a missing required member, a
// member given twice or a value of the wrong type fails the whole reply) and written with every
// member in declaration order, an absent value as null; members a record does not name are
// dropped on the way through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"

namespace marvolt::community {

using Text = std::string;
using OptText = std::optional<std::string>;
using OptInt = std::optional<int32_t>;
using Texts = std::vector<std::string>;

// ---- feed and news ------------------------------------------------------------------------

struct ListFeedRequest {
  // Either may be left unset. An offset of 20 with no limit is written as
  // {"offset":20,"limit":null}.
  OptInt offset;
  OptInt limit;
};

// All three members are required, so a single group item without its title fails the whole feed
// reply.
struct FeedGroupItem {
  Text contenido_id;
  Text contenido_titulo;
  Text contenido_tipo;
};

struct FeedEntry {
  // Of the author's details only the id and the name are required; code showing an entry must cope
  // with no surname, photo or role.
  Text id;
  Text autor_id;
  Text autor_nombre;
  OptText autor_apellidos;
  OptText autor_foto;
  OptText autor_perfil_rol;
  Text tipo_accion;
  // The content members are optional here, although the same names are required in FeedGroupItem.
  OptText contenido_titulo;
  OptText contenido_descripcion;
  OptText contenido_tipo;
  OptText contenido_id;
  // Nothing ties this count to the size of grupo_items: either can be null while the other is set,
  // so test each one separately.
  OptInt grupo_count;
  std::optional<std::vector<FeedGroupItem>> grupo_items;
  // Null and an empty list stay distinct: an absent list is written back as null, an empty one as
  // [].
  std::optional<Texts> vivencia_codes;
  Text created_at;
};

struct FeedResponse {
  std::vector<FeedEntry> entries;
  // The initial value serves records built in code. It does not make the member optional: a reply
  // without has_more is refused.
  bool has_more = false;
};

struct NewsItem {
  Text id;
  Text titulo;
  Text contenido;
  Text tipo;
  // Times are carried as plain text throughout these records; reading one does not check that it
  // is a valid date.
  Text created_at;
};

// ---- sharing ------------------------------------------------------------------------------

struct ShareContentRequest {
  Text tipo;
  Text referencia_id;
  // One request can name several receivers, while each SharedContent has a single receptor_id. An
  // empty list is still a valid value for the codec.
  Texts receptor_ids;
  OptText mensaje;
  // Has three states: null means the sender did not say, which is not the same as false.
  std::optional<bool> incluir_notas;
};

struct SharedContent {
  Text id;
  Text emisor_id;
  Text emisor_nombre;
  OptText emisor_foto;
  Text receptor_id;
  Text tipo;
  Text referencia_id;
  Text titulo;
  // Held as a string, so a reply that puts a JSON object here has the wrong type and fails.
  Text snapshot_datos;
  OptText mensaje;
  // Plain text rather than an enumeration, so a state this code does not know is still read and
  // passed on unchanged.
  Text estado;
  Text created_at;
};

struct ImportSharedRequest {
  Text shared_content_id;
};

// The body of a rejection or a withdrawal.
struct SharedContentRef {
  Text shared_content_id;
};

struct RecentContact {
  Text id;
  Text nombre;
  OptText apellidos;
  OptText foto;
};

// ---- public detail ------------------------------------------------------------------------

struct PublicAuthor {
  // Nested as autor in the three detail records. The summaries carry the author as flat autor_
  // members instead, so the two forms are not interchangeable.
  Text id;
  Text nombre;
  OptText apellidos;
  OptText foto_url;
  OptText perfil_rol;
  OptText escuela_nombre;
};

struct PublicSessionItemDanza {
  Text id;
  Text nombre;
};

struct PublicSessionItemCancion {
  Text id;
  Text titulo;
  Texts artistas;
};

struct PublicSessionItem {
  Text id;
  // Entries keep the order in which they arrive; nothing in the record sorts them by posicion or
  // checks that positions are unique.
  int32_t posicion = 0;
  // The dance and the song are independent: an item may have both, one or neither, and each needs
  // its own test before use.
  std::optional<PublicSessionItemDanza> danza;
  std::optional<PublicSessionItemCancion> cancion;
  OptText notas;
};

struct PublicSessionDetail {
  Text id;
  Text titulo;
  OptText descripcion;
  OptText nivel;
  Texts tags;
  OptText imagen_url;
  PublicAuthor autor;
  std::vector<PublicSessionItem> items;
};

// Used for the sessions of a collection and for those of its subcollections. It gives the number
// of items, not the items themselves.
struct PublicColeccionSesion {
  Text id;
  Text titulo;
  int32_t item_count = 0;
  int32_t posicion = 0;
};

// Nesting stops here: a subcollection lists sessions but has no member for further subcollections.
struct PublicSubcoleccion {
  Text id;
  Text nombre;
  OptText descripcion;
  int32_t posicion = 0;
  std::vector<PublicColeccionSesion> sesiones;
};

struct PublicColeccionDetail {
  Text id;
  Text nombre;
  OptText descripcion;
  OptText nivel;
  Texts tags;
  PublicAuthor autor;
  // Must be present even when there are none, as []; only subcolecciones may be missing.
  std::vector<PublicColeccionSesion> sesiones;
  std::vector<PublicSubcoleccion> subcolecciones;  // absent means none
};

struct PublicElencoDanza {
  Text id;
  Text nombre;
};

struct PublicElencoCancion {
  Text id;
  Text titulo;
  Texts artistas;
};

struct PublicElencoDetail {
  Text id;
  Text nombre;
  OptText descripcion;
  PublicAuthor autor;
  std::vector<PublicElencoDanza> danzas;
  std::vector<PublicElencoCancion> canciones;
};

// ---- listings and search ------------------------------------------------------------------

struct UserPublicContentRequest {
  Text user_id;
  // Limit comes before offset here, the reverse of ListFeedRequest. Both have the same type, so a
  // positional initialiser in the wrong order compiles: the pair 20, 10 means limit 20 here but
  // offset 20 there.
  OptInt limit;
  OptInt offset;
};

struct PublicSessionSummary {
  Text id;
  Text tipo;
  Text titulo;
  OptText descripcion;
  // Null says the count was not given, which differs from a count of 0.
  OptInt item_count;
  std::optional<Texts> vivencia_codes;
  OptText nivel;
  Text autor_id;
  Text autor_nombre;
  OptText autor_apellidos;
  OptText autor_foto;
  OptText autor_perfil_rol;
  Text created_at;
};

struct SearchPublicSessionsResult {
  std::vector<PublicSessionSummary> items;
  // The only paging sign in the result: there is no total, so a caller cannot work out the number
  // of pages.
  bool has_more = false;
};

struct PublicElencoSummary {
  Text id;
  Text nombre;
  OptText descripcion;
  // Unlike item_count in PublicSessionSummary, these two counts are plain integers, so a null in
  // either fails the reply.
  int32_t danza_count = 0;
  int32_t cancion_count = 0;
  Text autor_id;
  Text autor_nombre;
  OptText autor_apellidos;
  OptText autor_foto;
  OptText autor_perfil_rol;
  Text created_at;
};

struct SearchPublicElencosResult {
  std::vector<PublicElencoSummary> items;
  bool has_more = false;
};

// Every filter is optional. A request with nothing set is still written with all seven members,
// each null.
struct SearchPublicSessionsRequest {
  OptText query;
  OptText linea_vivencial;
  OptText nivel;
  OptText entity_filter;
  std::optional<Texts> tags_filter;
  OptInt limit;
  OptInt offset;
};

struct SearchPublicElencosRequest {
  OptText query;
  OptInt limit;
  OptInt offset;
};

// The body of the listing of one facilitator's public content.
struct PublicContentRequest {
  Text user_id;
};

// Has no author members, since the request already names the one user whose content is listed.
struct PublicContentItem {
  Text id;
  Text tipo;
  Text nombre;
  OptText descripcion;
  OptInt item_count;
  std::optional<Texts> vivencia_codes;
  OptText nivel;
  Text created_at;
};

// ---- import of public content -------------------------------------------------------------

struct ImportPublicRequest {
  Text content_id;
  Text content_type;
};

// Only the id is kept; whatever else the reply holds is dropped.
struct ImportPublicReply {
  Text id;
};

// ---- the network --------------------------------------------------------------------------

struct RedStats {
  int32_t facilitators = 0;
  int32_t countries = 0;
  int32_t schools = 0;
  Text network_tier;
  // The network totals above are required, but these two recent counts may be null and should not
  // be shown as 0 without a test.
  OptInt published_today;
  OptInt published_this_week;
};

struct SuggestedPeopleRequest {
  OptInt limit;
};

struct SuggestedPerson {
  Text user_id;
  Text nombre;
  OptText apellidos;
  OptText perfil_rol;
  OptText escuela_nombre;
  OptText foto_url;
  OptText ubicacion;
  bool is_following = false;
  Text reason;
};

// Carries no has_more, unlike the feed and the search results.
struct SuggestedPeopleResponse {
  std::vector<SuggestedPerson> items;
};

}  // namespace marvolt::community

// The lists below repeat each struct's members in declaration order. A member added to a struct
// must be added to its list too, or the codec is not told of it.
MV_RECORD(marvolt::community::ListFeedRequest, offset, limit);
MV_RECORD(marvolt::community::FeedGroupItem, contenido_id, contenido_titulo, contenido_tipo);
MV_RECORD(marvolt::community::FeedEntry, id, autor_id, autor_nombre, autor_apellidos, autor_foto, autor_perfil_rol,
          tipo_accion, contenido_titulo, contenido_descripcion, contenido_tipo, contenido_id, grupo_count, grupo_items,
          vivencia_codes, created_at);
MV_RECORD(marvolt::community::FeedResponse, entries, has_more);
MV_RECORD(marvolt::community::NewsItem, id, titulo, contenido, tipo, created_at);

MV_RECORD(marvolt::community::ShareContentRequest, tipo, referencia_id, receptor_ids, mensaje, incluir_notas);
MV_RECORD(marvolt::community::SharedContent, id, emisor_id, emisor_nombre, emisor_foto, receptor_id, tipo,
          referencia_id, titulo, snapshot_datos, mensaje, estado, created_at);
MV_RECORD(marvolt::community::ImportSharedRequest, shared_content_id);
MV_RECORD(marvolt::community::SharedContentRef, shared_content_id);
MV_RECORD(marvolt::community::RecentContact, id, nombre, apellidos, foto);

MV_RECORD(marvolt::community::PublicAuthor, id, nombre, apellidos, foto_url, perfil_rol, escuela_nombre);
MV_RECORD(marvolt::community::PublicSessionItemDanza, id, nombre);
MV_RECORD(marvolt::community::PublicSessionItemCancion, id, titulo, artistas);
MV_RECORD(marvolt::community::PublicSessionItem, id, posicion, danza, cancion, notas);
MV_RECORD(marvolt::community::PublicSessionDetail, id, titulo, descripcion, nivel, tags, imagen_url, autor, items);
MV_RECORD(marvolt::community::PublicColeccionSesion, id, titulo, item_count, posicion);
MV_RECORD(marvolt::community::PublicSubcoleccion, id, nombre, descripcion, posicion, sesiones);
// kDefault lets a reply omit subcolecciones and leaves the vector empty. No other member in these
// lists has it, so a missing sesiones still fails.
MV_RECORD(marvolt::community::PublicColeccionDetail, id, nombre, descripcion, nivel, tags, autor, sesiones,
          (subcolecciones, kDefault));
MV_RECORD(marvolt::community::PublicElencoDanza, id, nombre);
MV_RECORD(marvolt::community::PublicElencoCancion, id, titulo, artistas);
MV_RECORD(marvolt::community::PublicElencoDetail, id, nombre, descripcion, autor, danzas, canciones);

MV_RECORD(marvolt::community::UserPublicContentRequest, user_id, limit, offset);
MV_RECORD(marvolt::community::PublicSessionSummary, id, tipo, titulo, descripcion, item_count, vivencia_codes, nivel,
          autor_id, autor_nombre, autor_apellidos, autor_foto, autor_perfil_rol, created_at);
MV_RECORD(marvolt::community::SearchPublicSessionsResult, items, has_more);
MV_RECORD(marvolt::community::PublicElencoSummary, id, nombre, descripcion, danza_count, cancion_count, autor_id,
          autor_nombre, autor_apellidos, autor_foto, autor_perfil_rol, created_at);
MV_RECORD(marvolt::community::SearchPublicElencosResult, items, has_more);
MV_RECORD(marvolt::community::SearchPublicSessionsRequest, query, linea_vivencial, nivel, entity_filter, tags_filter,
          limit, offset);
MV_RECORD(marvolt::community::SearchPublicElencosRequest, query, limit, offset);
MV_RECORD(marvolt::community::PublicContentRequest, user_id);
MV_RECORD(marvolt::community::PublicContentItem, id, tipo, nombre, descripcion, item_count, vivencia_codes, nivel,
          created_at);

MV_RECORD(marvolt::community::ImportPublicRequest, content_id, content_type);
MV_RECORD(marvolt::community::ImportPublicReply, id);

MV_RECORD(marvolt::community::RedStats, facilitators, countries, schools, network_tier, published_today,
          published_this_week);
MV_RECORD(marvolt::community::SuggestedPeopleRequest, limit);
MV_RECORD(marvolt::community::SuggestedPerson, user_id, nombre, apellidos, perfil_rol, escuela_nombre, foto_url,
          ubicacion, is_following, reason);
MV_RECORD(marvolt::community::SuggestedPeopleResponse, items);
