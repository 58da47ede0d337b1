#include "tovarin/player_core/NativeSessionFactory.h"

#include <utility>

namespace tovarin::player_core {

NativeSessionFactory::NativeSessionFactory(GameSessionSupervisorContext context)
    : context_(std::move(context)),
      perfHud_(std::make_shared<internal::SharedPerfHudState>(context_.perfOverlayByDefault,
                                                              context_.setPerfOverlayVisible)) {}

// Games run in script realms on the V8 engine.
std::string_view selectedGuestRealmProviderDisplayName() { return "V8"; }

} // namespace tovarin::player_core
