#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/config/base.h"
#include "model/config/client.h"
#include "model/config/compositor.h"
#include "model/config/config.h"
#include "model/config/dcio.h"
#include "model/config/display_interface.h"
#include "model/config/input.h"
#include "model/config/network.h"
#include "model/config/output.h"
#include "model/config/sensor.h"
#include "model/config/small_elements.h"

// The classes the golden, merge and mutation tests know by the first part of a file name
// ("ProcAmp.hue.in.xml" is a CProcAmp). Add a row for each new class.
namespace golden {

// A serial-number path that never exists, so the root's tests do not depend on the machine.
constexpr const char kNoSerialNumber[] = "/nonexistent/qx-test/serial#";

struct ClassEntry {
    std::string key;
    std::function<std::unique_ptr<VpCfg::CBaseConfig>()> make;
    // The class's own Load from memory (the merged form where the class has one).
    std::function<int(VpCfg::CBaseConfig&, const std::string&)> load;
    // operator+= of the class.
    std::function<void(VpCfg::CBaseConfig&, const VpCfg::CBaseConfig&)> merge;
};

template <class T, class... Args>
ClassEntry entry(const char* key, Args... args) {
    return ClassEntry{key, [=] { return std::unique_ptr<VpCfg::CBaseConfig>(new T(args...)); },
                      [](VpCfg::CBaseConfig& object, const std::string& text) {
                          return static_cast<T&>(object).Load(text.data(),
                                                              static_cast<unsigned>(text.size()));
                      },
                      [](VpCfg::CBaseConfig& object, const VpCfg::CBaseConfig& other) {
                          static_cast<T&>(object) += static_cast<const T&>(other);
                      }};
}

// Loaded the cache's way, a temporary merged in: IO boards flag every read straight onto them
// (tested with the boards), while a merged load leaves them clear like everything else.
template <class T>
ClassEntry merged_entry(const char* key) {
    ClassEntry e = entry<T>(key);
    e.load = [](VpCfg::CBaseConfig& object, const std::string& text) {
        T temporary;
        const int code = temporary.Load(text.data(), static_cast<unsigned>(text.size()));
        if (code == 0) static_cast<T&>(object) += temporary;
        return code;
    };
    return e;
}

inline const std::vector<ClassEntry>& classes() {
    static const std::vector<ClassEntry> table = {
        entry<VpCfg::CConfig>("Config", std::string(kNoSerialNumber)),
        entry<VpCfg::CAddressList>("Addresses"),
        entry<VpCfg::CGPS>("GPS"),
        entry<VpCfg::CThermalTrip>("ThermalTrip"),
        entry<VpCfg::CBrightnessTrip>("BrightnessTrip"),
        entry<VpCfg::CInputWatchdog>("Watchdog"),
        entry<VpCfg::CInterleave>("Interleave"),
        entry<VpCfg::CModule>("Module"),
        entry<VpCfg::CProcAmp>("ProcAmp"),
        entry<VpCfg::CRedundancy>("Redundancy"),
        entry<VpCfg::CArea>("Area"),
        entry<VpCfg::CRect>("Rect"),
        entry<VpCfg::CTestPatterns>("TestPatterns"),
        entry<VpCfg::CContentControl>("ContentControl"),
        entry<VpCfg::CTrackerPixel>("TrackerPixel"),
        entry<VpCfg::CSensorList>("Sensors"),
        merged_entry<VpCfg::CSensorList>("IOBoards"),
        entry<VpCfg::CDCIO>("DCIO"),
        entry<VpCfg::CDisplayInterfaceList>("DisplayInterfaces"),
        merged_entry<VpCfg::CDisplayInterfaceList>("ControlBoards"),
        entry<VpCfg::COutputList>("Outputs"),
        entry<VpCfg::CDimming>("Dimming"),
        entry<VpCfg::CCompositorList>("Compositors"),
        entry<VpCfg::CChannelList>("Channels"),
        entry<VpCfg::CInputList>("Inputs"),
        entry<VpCfg::CNetwork>("Network"),
        entry<VpCfg::CClientList>("Clients"),
        entry<VpCfg::CServiceList>("Services"),
    };
    return table;
}

inline const ClassEntry* find_class(const std::string& key) {
    for (const auto& e : classes())
        if (e.key == key) return &e;
    return nullptr;
}

inline std::string golden_dir() {
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/model/config/golden";
}

// Every "<Class>.<case>" with both an .in.xml and an .out.xml in the golden folder, sorted.
inline std::vector<std::string> golden_cases() {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(golden_dir().c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            const std::string suffix = ".in.xml";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(name.substr(0, name.size() - suffix.size()));
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace golden
