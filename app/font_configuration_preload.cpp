#include "app/font_configuration_preload.h"

#ifndef _WIN32
#include <fontconfig/fontconfig.h>
#endif

namespace portwerk {

// FcInit may be called from any thread, and the configuration it loads is the one every later
// caller shares; should it fail, Qt meets the same failure later and falls back as it always
// does. Qt on Windows has no font configuration to load.
FontConfigurationPreload::FontConfigurationPreload() {
#ifndef _WIN32
    loader_ = std::thread([] { FcInit(); });
#endif
}

FontConfigurationPreload::~FontConfigurationPreload() {
    Wait();
}

void FontConfigurationPreload::Wait() {
    if (loader_.joinable())
        loader_.join();
}

} // namespace portwerk
