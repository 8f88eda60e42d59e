// The parts of an address that the shell judges pages by, read from the text alone. Both back
// ends hand in addresses as their engine reports them, already in the engine's normal form.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The scheme of `url`, lower-cased ("" when `url` names none).
std::string scheme_of(std::string_view url);

// "scheme://host[:port]" of an absolute address with an authority, without user information;
// "" for an address that has no such origin (about:, data:, file:, a relative one).
std::string origin_of(std::string_view url);

}  // namespace shell
