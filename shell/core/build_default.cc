// Building with the back end chosen at build time. Compiled into the back-end library, so that the
// platform-free core does not depend on any back end.
#include "shell/core/application.hh"

namespace shell {

result<std::unique_ptr<application>> builder::build(shell::context ctx) {
  auto engine = make_engine();
  if (!engine) return unexpected<error>(std::move(engine).error());
  return build(std::move(ctx), std::move(*engine));
}

}  // namespace shell
