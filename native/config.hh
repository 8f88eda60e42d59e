// Movra's configuration: identity, the window "main" and package information.
#pragma once

#include "shell/base/result.hh"
#include "shell/core/config.hh"

namespace movra {

inline constexpr const char* product_name = "Movra";
inline constexpr const char* version_text = "0.1.0";
inline constexpr const char* identifier = "com.orvane.movra";

shell::app_config app_configuration();
// Parses the version text; a text that is not a semantic version is an error.
shell::result<shell::package_info> package_information(const char* version = version_text);

}  // namespace movra
