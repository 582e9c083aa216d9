// The peer panel's stored options as the core hands them back: the tab order, the visible
// tabs, the current tab and the card layout.
#include "fuzz_support.h"
#include "models/peers/peer_tab_model.h"
#include "windows/main/peers/peer_tab_page.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    if (const auto order = kv::PeerTabModel::parseTabOrder(input)) {
        auto sorted = *order;
        std::sort(sorted.begin(), sorted.end());
        fuzz::check(sorted == kv::PeerTabModel::Order{0, 1, 2, 3, 4},
                    "a taken tab order is no permutation");
    }
    kv::PeerTabModel::parseTabVisible(input);
    const int index = kv::PeerTabModel::parseTabIndex(input);
    fuzz::check(index >= 0 && index < kv::PeerTabModel::kTabCount, "a tab index out of range");
    kv::parsePeerCardUiType(input);
    return 0;
}
