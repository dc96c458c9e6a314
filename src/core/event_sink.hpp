// Where lower layers report a change the front end shows: the event's name. The application
// passes one in at start-up; code run without it (tests, tools) reports nothing.
#pragma once

#include <functional>
#include <string_view>

namespace marvolt {

using EventSink = std::function<void(std::string_view event)>;

}  // namespace marvolt
