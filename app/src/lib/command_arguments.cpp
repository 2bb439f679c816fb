/*
 * Zeroes the texts in argument records and builds the shell's argument-error texts. Each overload
 * wipes the one text field of its record, and an item goes to the model's own wipe. An error text
 * names the key and command: a missing key gets the shell's missing-key reason, and any other
 * fault keeps the reason the reader gave.
 */
#include "command_arguments.hpp"

#include "selkwarden_wipe/wipe.hpp"
#include "shell/arguments.hpp"

namespace selkwarden {

using selkwarden_record::ArgumentFault;
using selkwarden_wipe::wipe_texts;

void wipe_texts(MasterPasswordArguments& arguments) {
    wipe_texts(arguments.master_password);
}
void wipe_texts(NewPasswordArguments& arguments) {
    wipe_texts(arguments.new_password);
}
void wipe_texts(IdArguments& arguments) {
    wipe_texts(arguments.id);
}
void wipe_texts(ItemArguments& arguments) {
    selkwarden_core::model::wipe_texts(arguments.item);
}
void wipe_texts(UriArguments& arguments) {
    wipe_texts(arguments.uri);
}

// Used when a raw bytes payload reaches a command that takes arguments; the key named is the first
// key of the record.
std::string bytes_payload_text(const shell::Invocation& call, std::string_view key) {
    return shell::invalid_args_text(key, call.name, shell::bytes_payload_reason(call.name, key));
}

std::string argument_error_text(const shell::Invocation& call, const ArgumentFault& fault) {
    if (fault.kind == ArgumentFault::Kind::missing)
        return shell::invalid_args_text(fault.key, call.name,
                                        shell::missing_key_reason(call.name, fault.key));
    return shell::invalid_args_text(fault.key, call.name, fault.reason);
}

}  // namespace selkwarden
