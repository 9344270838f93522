// store: the box keeps its current settings in a slot.

#include "../Command.h"

#include "params/Commands.h"

namespace ktv::cli {

extern const Command StoreCommand{
    .Name = "store",
    .Summaries = {"make the box store its current settings in slot N (1..8)"},
    .Options = {Free("N")},
    .Description = R"(Makes the box store its current settings in slot N (1..8).
)",
    .Run = [](Context& cx, const Arguments& a) {
        const std::vector<std::string>& args = a.Free;
        // Exactly one slot number is taken.
        if (args.size() != 1)
            return Refuse(cx, a, "store needs one slot number");
        const auto slot = ParseSlot(args[0]);
        if (!slot)
            return Refuse(cx, a, "the slot must be 1..8, not '" + args[0] + "'");
        return WithBox(cx, [&] {
            // The store is one factory-mode request; unlike recall nothing is read or journalled,
            // and only the send's result decides the exit code.
            const bool ok = SendFactoryMode(FactoryStore, *slot);
            Ui().Show(ok ? Notice::StoreSlotOk : Notice::StoreSlotFault);
            return ok ? ExitOk : ExitFailed;
        });
    },
};

} // namespace ktv::cli
