#pragma once

// Whether this user may render on a GPU: a DRM render node ("renderD128", ...) in `dri_folder`
// that the user may open for reading and writing. Without one the only GL there is draws on the
// CPU (Mesa's llvmpipe), as on many virtual machines and remote desktops.
namespace shell::platform {

bool has_render_node(const char* dri_folder = "/dev/dri");

}  // namespace shell::platform
