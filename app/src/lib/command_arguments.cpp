#include "command_arguments.hpp"

#include "selkwarden_core/record/tree_reader.hpp"

namespace selkwarden {

// The arguments may hold a master password: read with the reader that leaves no copy behind.
CommandArguments::CommandArguments(const shell::Invocation& call) : call_(call) {
    if (call.payload == shell::Payload::Bytes)
        return;
    auto tree = selkwarden_core::record::read_tree(call.arguments);
    if (tree)
        parsed_ = std::move(*tree);
    else
        parse_error_ = std::move(tree.error());
}

CommandArguments::~CommandArguments() {
    if (parsed_)
        selkwarden_core::record::wipe_tree(*parsed_);
}

}  // namespace selkwarden
