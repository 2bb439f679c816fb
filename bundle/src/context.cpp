/*
 * Fills the shell's application context from the constants in identity.hpp and from the builders
 * for the window, capability, updater settings, icon and embedded assets. Every value is fixed at
 * build time, so each call yields the same context.
 */
#include "bundle/context.hpp"

#include "bundle/identity.hpp"
#include "bundle_build_settings.hpp"
#include "capability.hpp"
#include "main_window.hpp"
#include "update_settings.hpp"
#include "web_assets.hpp"
#include "window_icon.hpp"

namespace bundle {

shell::ApplicationContext generate_context() {
    shell::ApplicationContext context;
    context.product_name = std::string(kProductName);
    context.version = std::string(kVersion);
    context.identifier = std::string(kApplicationIdentifier);
    // The window main is the only one, and it carries the label that main_window_capability grants
    // to.
    context.windows = {main_window()};
    context.capability = main_window_capability();
    context.updater = update_settings();
    context.package = shell::PackageInfo{
        .name = std::string(kProductName),
        .version = std::string(kVersion),
        .authors = "Tovimbraworks",
        .description = "Selkwarden \u2014 Passwort-Manager + 2FA-Authenticator",
        .internal_name = "selkwarden",
    };
    context.window_icon = window_icon();
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
    context.assets = web_assets();
    // The build settings decide whether automation is allowed; it cannot be changed at run time.
    context.automation_allowed = build_settings::kAutomationAllowed;
    return context;
}

}  // namespace bundle
