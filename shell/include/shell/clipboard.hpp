#pragma once

// What the application reaches of the text the shell copied to the desktop's clipboard for the
// page. Start-up hands it to the application, so commands reach it without GTK.

namespace shell {

class CopiedText {
public:
    virtual ~CopiedText() = default;
    // Takes the shell's copy off the clipboard if the clipboard still holds it; what another
    // program copied since stays. Any thread: the clipboard is changed on the main loop.
    virtual void forget() = 0;
};

}  // namespace shell
