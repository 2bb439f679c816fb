#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// The contract between the window shell and the application that runs in it. The shell
// knows command names, argument text and answers; it knows nothing of what a command does.

namespace shell {

// How the page sent its arguments: a JSON object (as text) or a raw byte payload.
enum class Payload { Json, Bytes };

struct Invocation {
    std::string name;
    std::string arguments;  // JSON text when payload is Json; the raw bytes otherwise
    Payload payload = Payload::Json;
};

// Answers one call exactly once, now or later, from any thread; the shell marshals the
// answer to the main loop. An answer after the first is ignored.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string result_json) = 0;
    virtual void reject(std::string error_text) = 0;
};

enum class Handled { Yes, No };

// The application's command handler: called on the main loop for every call whose name is
// not one of the shell's own commands. Handled::No means "not mine": the shell then answers
// "Command {} not found" and the responder must not be used.
using CommandHandler = std::function<Handled(const Invocation&, std::shared_ptr<Responder>)>;

// What a command does to the main loop while it runs.
enum class MainLoop {
    Free,  // answers at once or from a task of the run time
    Held,  // keeps the loop until it answers (a key derivation): no frame is drawn meanwhile
};

// The application's word on each command name; a name it does not know is Free. The shell puts
// what the page drew on the screen before a command that holds the loop, so the page's busy state
// shows meanwhile, and before no other: that paint costs a frame for each call.
using MainLoopUse = std::function<MainLoop(std::string_view name)>;

}  // namespace shell
