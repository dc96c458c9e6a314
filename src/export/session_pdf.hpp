// The printable A4 sheet of a class session: the product mark, title and description, the
// summary facts, the numbered items with their dance, song, note and playing time, the
// activation curve, the session's notes and a closing line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "db/connection.hpp"
#include "db/queries/items_sesion.hpp"

namespace marvolt::exports {

// The plotted curve value of an item, 2 × (v − 0.5), where v is the song's energy mixed with
// its tempo and density when both are known; none without an energy.
std::optional<double> curve_point(std::optional<double> energia, std::optional<double> bpm,
                                  std::optional<double> densidad);

// The block character drawn for a plotted value's size (a blank below one fifth of a step).
std::string_view curve_block(double y);

// The three-character cells of the curve rows for one item.
std::string curve_upper_cell(std::optional<double> y);
std::string curve_lower_cell(std::optional<double> y);
std::string curve_number_cell(int ordinal);

// The item's playing time as "m:ss"; "" without music or without a song length.
std::string item_play_time(const db::ItemSesionView& item);

// The PDF's bytes. Errors: NotFound for no live session, Database, Io "Font loading failed:
// {}", Io "PDF table error: {}", Io "PDF render failed: {}".
Result<std::string> render_sesion_pdf(db::Connection& c, std::string_view sesion_id);

}  // namespace marvolt::exports
