#include "bundle/desktop_entry.hpp"

namespace bundle {

std::string desktop_entry(const shell::ApplicationContext& context) {
    const std::string& command = context.package.internal_name;
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + context.product_name + "\n";
    text += "Comment=" + context.package.description + "\n";
    // The installed executable and icon are both named after the package.
    text += "Exec=" + command + "\n";
    text += "Icon=" + command + "\n";
    text += "Terminal=false\n";
    text += "Categories=Utility;Security;\n";
    // The shell gives its windows the product name as X class.
    text += "StartupWMClass=" + context.product_name + "\n";
    return text;
}

}  // namespace bundle
