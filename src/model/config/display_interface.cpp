/*
 * Defines the field tables and the hand-written parse, write and merge for display interfaces and
 * Dorvane control-board interfaces. A control board may hold a module-matrix size and real-time
 * diagnostics, and keeps its change state across three parts: its fields, its IO point lists and
 * the diagnostics' own `changed` flag. The list operations find items by address, number or index,
 * renumber them, and mark changed items. Removal marks an item unmatched and leaves dropping it to
 * CleanUp.
 */
#include "model/config/display_interface.h"

#include <cstring>

namespace VpCfg {

using xmlmodel::Decimal;
using xmlmodel::enum_table;
using xmlmodel::enumeration;
using xmlmodel::field;
using xmlmodel::first_only;
using xmlmodel::if_empty;
using xmlmodel::if_missing;

namespace {

// A number used as a boolean: "true" 1, "false" 0, other text no value; written "true" from 1 up.
struct NumberBool {
    // Any other text returns false and leaves the value untouched; "1" is not accepted.
    bool read(const char* text, std::int32_t& value) const {
        if (std::strcmp(text, "true") == 0)
            value = 1;
        else if (std::strcmp(text, "false") == 0)
            value = 0;
        else
            return false;
        return true;
    }
    bool write(std::int32_t value, std::string& out) const {
        // For example, 2 is written "true", while 0 and -1 are written "false".
        out += value >= 1 ? "true" : "false";
        return true;
    }
};

const auto kColorTechnology =
    enum_table<std::int32_t>({{0, "Mono"}, {1, "RA"}, {2, "RG"}, {3, "RGB"}}, nullptr);
const auto kFailures = enum_table<std::int32_t>({{0, "Open"}, {1, "Short"}, {2, "All"}}, nullptr);
const auto kStrings = enum_table<std::int32_t>(
    {{0, "StringOne"}, {1, "StringTwo"}, {2, "StringThree"}, {3, "AllStrings"}}, nullptr);

// Used for a module height or width that has no text.
constexpr std::int32_t kDefaultModuleSize = 16;

}  // namespace

// A missing or empty Address gives 0, and SignNumber gives 1.
const xmlmodel::FieldTable<CDisplayInterface> CDisplayInterface::kFields{
    field("Address", &CDisplayInterface::Address, Decimal{}, first_only, if_missing(0),
          if_empty(0)),
    xmlmodel::nested("Sensors", &CDisplayInterface::Sensors),
    field("SignNumber", &CDisplayInterface::SignNumber, Decimal{}, first_only, if_missing(1),
          if_empty(1)),
};

// An empty Strings value gives 3, AllStrings; an empty Failures gives 0, Open.
const xmlmodel::FieldTable<RealTimeDiagnostics> RealTimeDiagnostics::kFields{
    field("Failures", &RealTimeDiagnostics::Failures, enumeration(kFailures), if_empty(0)),
    field("Strings", &RealTimeDiagnostics::Strings, enumeration(kStrings), if_empty(3)),
    field("RespondOnErrorOnly", &RealTimeDiagnostics::RespondOnErrorOnly, NumberBool{},
          if_empty(0)),
};

int RealTimeDiagnostics::Parse(xmlNode* node) {
    std::uint32_t flags = 0;
    // `flags` gathers the change bits of this parse. Any set bit marks the diagnostics changed,
    // and this never clears the flag.
    xmlmodel::parse_fields(kFields, *this, node, &flags);
    changed = changed || flags != 0;
    return 0;
}

int RealTimeDiagnostics::Write(xmlNode* board) const {
    // The diagnostics always write their own "RealTimeDiagnostics" element under the board.
    xmlmodel::write_fields(kFields, *this, xmlmodel::add_element(board, "RealTimeDiagnostics"));
    return 0;
}

RealTimeDiagnostics& RealTimeDiagnostics::operator+=(const RealTimeDiagnostics& other) {
    std::uint32_t flags = 0;
    // Merging sets `changed` the same way parsing does.
    xmlmodel::merge_fields(kFields, *this, other, &flags);
    changed = changed || flags != 0;
    return *this;
}

// BlankTimeout is written by hand after the diagnostics.
const xmlmodel::FieldTable<CDorvaneControlBoardDisplayInterface>
    CDorvaneControlBoardDisplayInterface::kFields{
        field("Baud", &CDorvaneControlBoardDisplayInterface::Baud, Decimal{}, if_empty(4)),
        field("BankSwap", &CDorvaneControlBoardDisplayInterface::BankSwap, Decimal{}, if_empty(5)),
        field("ColorTechnology", &CDorvaneControlBoardDisplayInterface::ColorTechnology,
              enumeration(kColorTechnology), if_empty(3)),
        field("BitsPerColor", &CDorvaneControlBoardDisplayInterface::BitsPerColor, Decimal{},
              if_empty(5)),
        field("AutoAdjustVoltage", &CDorvaneControlBoardDisplayInterface::AutoAdjustVoltage,
              NumberBool{}, if_empty(1)),
        field("ExtendedAddressingHint",
              &CDorvaneControlBoardDisplayInterface::ExtendedAddressingHint, NumberBool{},
              if_empty(0)),
        field("BlankTimeout", &CDorvaneControlBoardDisplayInterface::BlankTimeout,
              xmlmodel::Duration{}, xmlmodel::read_only),
    };

bool CDorvaneControlBoardDisplayInterface::IsChanged() {
    // All three parts are evaluated before combining, so none is skipped by short-circuit.
    const bool own = Fields::IsChanged();
    const bool points = IOList::IsChanged();
    return own || points || (Diagnostics && Diagnostics->changed);
}

void CDorvaneControlBoardDisplayInterface::ClearChangeFlag() {
    Fields::ClearChangeFlag();
    IOList::ClearChangeFlag();
    // With no diagnostics there is no flag to clear.
    if (Diagnostics) Diagnostics->changed = false;
}

int CDorvaneControlBoardDisplayInterface::Parse(xmlNode* node) {
    Fields::Parse(node);
    bool diagnostics = false;
    for (xmlNode* child : xmlmodel::elements(node)) {
        if (xmlmodel::is_named(child, "ModuleMatrix")) {
            // The last Height and Width with text; 16 for a size without one.
            std::int32_t size[2] = {kDefaultModuleSize, kDefaultModuleSize};
            for (const xmlNode* part : xmlmodel::elements(child)) {
                // Index 0 is Height and 1 is Width; other children are ignored.
                const int i = xmlmodel::is_named(part, "Height")  ? 0
                              : xmlmodel::is_named(part, "Width") ? 1
                                                                  : -1;
                const char* text = xmlmodel::value_text(part);
                // For example, a ModuleMatrix with only <Height>8</Height> gives 8 by 16. A later
                // ModuleMatrix starts again from 16 by 16 and replaces the earlier size.
                if (i >= 0 && text) Decimal{}.read(text, size[i]);
            }
            // An empty optional never equals a number, so the first matrix that is parsed always
            // stores both sizes and marks the board changed.
            if (ModuleMatrixHeight != size[0] || ModuleMatrixWidth != size[1]) {
                ModuleMatrixHeight = size[0];
                ModuleMatrixWidth = size[1];
                m_changeFlag = kChangedAll;
            }
        } else if (xmlmodel::is_named(child, "RealTimeDiagnostics")) {
            // Diagnostics are created the first time they appear, which marks the whole board
            // changed.
            if (!Diagnostics) {
                Diagnostics = std::make_unique<RealTimeDiagnostics>();
                m_changeFlag = kChangedAll;
            }
            Diagnostics->Parse(child);
            diagnostics = true;
        }
    }
    // With no diagnostics child, any existing diagnostics are dropped and the board is marked
    // changed.
    if (!diagnostics && Diagnostics) {
        Diagnostics.reset();
        m_changeFlag = kChangedAll;
    }
    // IO point lists are parsed last, after the matrix and diagnostics.
    ParseLists(node);
    return 0;
}

int CDorvaneControlBoardDisplayInterface::Write(xmlNode* node) const {
    CDisplayInterface::Write(node);
    WriteLists(node);
    // The matrix is written only when both sizes are set.
    if (ModuleMatrixHeight && ModuleMatrixWidth) {
        xmlNode* matrix = xmlmodel::add_element(node, "ModuleMatrix");
        for (const auto& [name, value] :
             {std::pair{"Height", *ModuleMatrixHeight}, std::pair{"Width", *ModuleMatrixWidth}}) {
            std::string text;
            Decimal{}.write(value, text);
            xmlmodel::add_text(matrix, name, text);
        }
    }
    xmlmodel::write_fields(kFields, *this, node);
    if (Diagnostics) Diagnostics->Write(node);
    // BlankTimeout is written in duration form, converted from the stored milliseconds.
    if (BlankTimeout)
        xmlmodel::add_text(node, "BlankTimeout", xmlmodel::ms_to_duration(*BlankTimeout));
    return 0;
}

CDorvaneControlBoardDisplayInterface& CDorvaneControlBoardDisplayInterface::operator+=(
    const CDorvaneControlBoardDisplayInterface& other) {
    Fields::operator+=(other);
    // Sizes are taken only as a pair. If the other board lacks either size, both are cleared here.
    const bool both = other.ModuleMatrixHeight && other.ModuleMatrixWidth;
    const auto height = both ? other.ModuleMatrixHeight : std::nullopt;
    const auto width = both ? other.ModuleMatrixWidth : std::nullopt;
    if (ModuleMatrixHeight != height || ModuleMatrixWidth != width) {
        ModuleMatrixHeight = height;
        ModuleMatrixWidth = width;
        m_changeFlag = kChangedAll;
    }
    // Diagnostics follow the other board: created, merged or dropped, and the board is marked
    // changed when one is created or dropped.
    if (other.Diagnostics) {
        if (!Diagnostics) {
            Diagnostics = std::make_unique<RealTimeDiagnostics>();
            m_changeFlag = kChangedAll;
        }
        *Diagnostics += *other.Diagnostics;
    } else if (Diagnostics) {
        Diagnostics.reset();
        m_changeFlag = kChangedAll;
    }
    MergeLists(other);
    return *this;
}

CDisplayInterface* CDisplayInterfaceList::Add(CDisplayInterface* item) {
    // Returns the same pointer so a caller can keep using the added item.
    NumberedList::Add(item);
    return item;
}

CDisplayInterface* CDisplayInterfaceList::FindAddress(unsigned address,
                                                      DisplayInterfaceType type) const {
    // Items without an Address never match.
    for (const auto& item : items_)
        if (item->Address && *item->Address == address && item->GetType() == type)
            return item.get();
    return nullptr;
}

void CDisplayInterfaceList::Remove(unsigned number, DisplayInterfaceType type) {
    // Looks the item up by number and type.
    if (CDisplayInterface* item = Find(static_cast<std::int32_t>(number), type)) {
        item->unmatched = true;
        CleanUp();
    }
}

void CDisplayInterfaceList::Remove(unsigned index) {
    if (index >= items_.size()) return;
    // Out-of-range indexes were already rejected above.
    items_[index]->unmatched = true;
    CleanUp();
}

void CDisplayInterfaceList::RemoveByAddress(unsigned address, DisplayInterfaceType type) {
    if (CDisplayInterface* item = FindAddress(address, type)) {
        item->unmatched = true;
        CleanUp();
    }
}

bool CDisplayInterfaceList::ChangeAddress(unsigned short from, unsigned short to) {
    for (const auto& item : items_) {
        // Only the first item with address `from` is changed.
        if (!item->Address || *item->Address != from) continue;
        // The item is marked changed only if its address really differs; the list is flagged in
        // every case where an item is found.
        if (*item->Address != to) item->SetChangeFlag(kChangedAll);
        item->Address = to;
        flag();
        return true;
    }
    return false;
}

void CDisplayInterfaceList::Enumerate(int start) {
    // A negative start changes nothing and does not flag the list.
    if (start < 0) return;
    for (std::size_t i = static_cast<std::size_t>(start); i < items_.size(); ++i) {
        CDisplayInterface& item = *items_[i];
        item.number = static_cast<std::int32_t>(i);
        // Number and address both take the position. For example, start 2 in a five-item list sets
        // items 2, 3 and 4 to 2, 3 and 4, and addresses are cut to 16 bits.
        const auto address = static_cast<std::uint16_t>(i);
        if (item.Address != address) {
            item.Address = address;
            item.SetChangeFlag(kChangedAll);
        }
    }
    flag();
}

int CDisplayInterfaceList::Insert(int position, CDisplayInterface* item) {
    const int count = static_cast<int>(items_.size());
    // Positions at or below 0 insert at the front, and positions past the end append.
    const auto at = position <= 0       ? items_.begin()
                    : position <= count ? items_.begin() + position
                                        : items_.end();
    items_.emplace(at, item);
    // For example, position 1 in a three-item list inserts the item second and renumbers all four
    // items from 0. A negative position inserts at the front without renumbering.
    if (position >= 0) Enumerate(position <= count ? 0 : position - count);
    flag();
    // Returns the new item count; the list keeps the item afterwards.
    return static_cast<int>(items_.size());
}

}  // namespace VpCfg
