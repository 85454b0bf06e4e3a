// Compositors, channels, inputs, network, clients and services.
#include <catch.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "model/config/client.h"
#include "model/config/compositor.h"
#include "model/config/input.h"
#include "model/config/network.h"
#include "sections_util.h"

using namespace VpCfg;
using sections_test::inner_of;
using sections_test::load;
using sections_test::save;

namespace {

// Declares the xsi prefix so the xsi:type attributes in the test bodies resolve.
const char* const kXsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// Builds an element named root, carrying the xsi declaration, around body.
std::string wrap(const char* root, const std::string& body) {
    return std::string("<") + root + kXsi + ">" + body + "</" + root + ">";
}

}  // namespace

TEST_CASE("Compositors and channels", "[compositor]") {
    CCompositorList comps;
    REQUIRE(load(comps, wrap("Compositors",
                             R"(<Compositor number="0"><Source>Blank</Source></Compositor>)")) ==
            0);
    CHECK(comps[0]->GetSourceString() == "Blank");
    // Source 12 has no name, so GetSourceString is empty, yet the saved text still shows "Video".
    comps[0]->Source = 12;
    CHECK(comps[0]->GetSourceString().empty());
    CHECK(inner_of(comps).find("<Source>Video</Source>") != std::string::npos);

    // A compositor loaded on its own: temporary and merge, the number taken over.
    CCompositor one;
    const std::string doc = R"(<Compositor number="4"><Source>Alpha</Source></Compositor>)";
    // Load on a single compositor takes a buffer and its length and returns 0 on success.
    REQUIRE(one.Load(doc.data(), static_cast<unsigned>(doc.size())) == 0);
    CHECK(one.number == 4);
    // "Alpha" loads as source 4, and the load marks the compositor changed.
    CHECK(one.Source == 4);
    CHECK(one.IsChanged());
    // Text that is not a compositor document returns -1.
    CHECK(one.Load("junk", 4) == -1);

    // A channel changed only through a rectangle.
    CChannelList channels;
    const std::string base =
        wrap("Channels", R"(<Channel number="0"><UserName>a</UserName></Channel>)");
    REQUIRE(load(channels, base) == 0);
    channels.ClearChangeFlag();
    REQUIRE(
        load(channels,
             wrap("Channels",
                  R"(<Channel number="0"><TargetArea><Left>2</Left></TargetArea></Channel>)")) ==
        0);
    // Only TargetArea changed, so IsChanged is true while the channel's own flag stays 0: the
    // change is seen through the rectangle, not through a bit.
    CHECK(channels[0]->IsChanged());
    CHECK(channels[0]->GetChangeFlag() == 0);
    CHECK(channels[0]->TargetArea.Left == 2);
}

TEST_CASE("Compositor and channel list merges", "[compositor][merge]") {
    using Row = sections_test::MergeRow<CChannelList>;
    const std::string two = wrap("Channels", R"(<Channel number="0"><UserName>a</UserName></Channel>
                                               <Channel number="1"><Input>2</Input></Channel>)");
    const std::string two_changed =
        wrap("Channels", R"(<Channel number="5"><UserName>a</UserName></Channel>
                                               <Channel number="6"><Input>3</Input></Channel>)");
    const std::string three =
        wrap("Channels", R"(<Channel number="0"/><Channel number="1"/><Channel number="2"/>)");
    // Numbers 5 and 6 differ from 0 and 1, yet the equal-length list merges in place with flag 0;
    // only a different count brings kChangedAll.
    sections_test::run_merge_rows(std::vector<Row>{
        {"equal", two, two, "", false, 0},
        {"equal length: in place, numbers taken over", two, two_changed, "", true, 0},
        {"different length: replaced", two, three, "", true, kChangedAll},
    });

    using CRow = sections_test::MergeRow<CCompositorList>;
    // A compositor with no Source element, merged against a Blank one, is a change with flag 0.
    const std::string video = wrap("Compositors", R"(<Compositor number="0"/>)");
    const std::string blank =
        wrap("Compositors", R"(<Compositor number="0"><Source>Blank</Source></Compositor>)");
    sections_test::run_merge_rows(std::vector<CRow>{
        {"equal", blank, blank, "", false, 0},
        {"source differs", video, blank, "", true, 0},
    });
}

TEST_CASE("Inputs: kinds, player bits, merges", "[input][merge]") {
    CInputList list;
    const std::string player = wrap("Inputs", R"(<Input number="0" xsi:type="PlayerType"/>)");
    REQUIRE(load(list, player) == 0);
    auto* p = dynamic_cast<CPlayerInput*>(list[0]);
    REQUIRE(p);
    CHECK(list[0]->GetType() == InputType::Player);
    // The one Input element fills only the first slot.
    CHECK(list[1] == nullptr);
    list.ClearChangeFlag();

    // Player fields set their own bits: BootSequence 1, MinHoldTime 2, both 3. A different Name or
    // Index sets kChangedAll, and an unknown BootSequence text counts as no change.
    struct Row {
        const char* child;
        std::uint32_t flags;
    } rows[] = {
        {"<BootSequence>compact</BootSequence>", 1},
        {"<MinHoldTime>PT3S</MinHoldTime>", 2},
        {"<BootSequence>compact</BootSequence><MinHoldTime>PT3S</MinHoldTime>", 3},
        {"<Name>other</Name>", kChangedAll},
        {"<Index>2</Index>", kChangedAll},
        {"<BootSequence>sideways</BootSequence>", 0},
    };
    for (const auto& row : rows) {
        CAPTURE(row.child);
        // A fresh list is used for each row, so no bits carry over from the previous row.
        CInputList l;
        REQUIRE(load(l, player) == 0);
        l.ClearChangeFlag();
        REQUIRE(load(l, wrap("Inputs", std::string(R"(<Input number="0" xsi:type="PlayerType">)") +
                                           row.child + "</Input>")) == 0);
        // The bits are read on the element, not on the list.
        CHECK(l[0]->GetChangeFlag() == row.flags);
        // The list reports a change exactly when its element has any bit set.
        CHECK(l.IsChanged() == (row.flags != 0));

        // The merge sets the same bits.
        CInputList m;
        REQUIRE(load(m, player) == 0);
        m.ClearChangeFlag();
        // Merging the loaded list into another fresh one must set the same bits that loading did.
        m += l;
        CHECK(m[0]->GetChangeFlag() == row.flags);
    }

    using MRow = sections_test::MergeRow<CInputList>;
    const std::string two = wrap(
        "Inputs",
        R"(<Input number="0" xsi:type="PlayerType"/><Input number="1" xsi:type="AnalogType"/>)");
    const std::string first_kind = wrap(
        "Inputs",
        R"(<Input number="0" xsi:type="DigitalType"/><Input number="1" xsi:type="AnalogType"/>)");
    const std::string watchdog = wrap(
        "Inputs",
        R"(<Input number="0" xsi:type="PlayerType"/><Input number="1" xsi:type="AnalogType"><Watchdog><Port>9</Port></Watchdog></Input>)");
    const std::string typed = wrap(
        "Inputs",
        R"(<Input number="0" xsi:type="PlayerType"/><Input number="1" xsi:type="AnalogType"><Type>VGA</Type></Input>)");
    // A different kind in the first slot or a different count replaces the list with kChangedAll.
    // A watchdog appearing or a video type change in slot 1 is a change with flag 0.
    sections_test::run_merge_rows(std::vector<MRow>{
        {"equal", two, two, "", false, 0},
        {"first kinds differ", two, first_kind, "", true, kChangedAll},
        {"lengths differ", two, player, "", true, kChangedAll},
        {"watchdog comes present", two, watchdog, "", true, 0},
        {"video type differs", two, typed, "", true, 0},
    });
}

TEST_CASE("Network: optional values, proxy and NAT rules, merges", "[network][merge]") {
    CNetwork net;
    const std::string proxy =
        "<Network><Proxy><Host>proxy</Host><Port>8080</Port></Proxy></Network>";
    REQUIRE(load(net, proxy) == 0);
    CHECK(net.Proxy.Port == 8080);
    // Port is optional: -1 loads as no port at all rather than as a number.
    REQUIRE(load(net, "<Network><Proxy><Port>-1</Port></Proxy></Network>") == 0);
    CHECK_FALSE(net.Proxy.Port);
    REQUIRE(load(net, proxy) == 0);
    // An empty Proxy element clears Port but keeps the earlier Host.
    REQUIRE(load(net, "<Network><Proxy/></Network>") == 0);
    CHECK_FALSE(net.Proxy.Port);
    CHECK(net.Proxy.Host == "proxy");
    net.Proxy.Host.clear();
    net.Proxy.Port = 3;
    // With Host empty, the whole Proxy element is left out of the save even though Port is set.
    CHECK(inner_of(net).find("Proxy") == std::string::npos);

    REQUIRE(load(net,
                 "<Network><NAT><ForwardingAddress>a</ForwardingAddress><ThroughputMbps>5</"
                 "ThroughputMbps>"
                 "<PortExceptions><Port>80</Port></PortExceptions></NAT></Network>") == 0);
    CHECK(net.NAT.ThroughputMbps == 5);
    CHECK(net.NAT.PortExceptions == std::vector<std::uint16_t>{80});
    // An empty NAT element clears the optional throughput and the port list but keeps
    // ForwardingAddress.
    REQUIRE(load(net, "<Network><NAT/></Network>") == 0);
    CHECK_FALSE(net.NAT.ThroughputMbps);
    CHECK(net.NAT.PortExceptions.empty());
    CHECK(net.NAT.ForwardingAddress == "a");

    // DHCPEnable reading.
    struct Row {
        const char* text;
        bool expected;
    } rows[] = {{"1", true}, {"yes", false},   {"true", true},
                {"", true},  {"false", false}, {"", false}};
    // One device list serves every row, which is what lets an empty text show the earlier value.
    CNetworkDeviceList devices;
    for (const auto& row : rows) {
        CAPTURE(row.text);
        REQUIRE(load(devices, std::string("<NetworkDevices><NetworkDevice><DHCPEnable>") +
                                  row.text + "</DHCPEnable></NetworkDevice></NetworkDevices>") ==
                0);
        CHECK(devices[0]->DHCPEnable == row.expected);
    }

    using MRow = sections_test::MergeRow<CNetwork>;
    const std::string base =
        R"(<Network><NetworkDevices><NetworkDevice number="0"><MTU>1400</MTU></NetworkDevice></NetworkDevices>
        <BridgeDevices><BridgeDevice number="0"><MTU>1500</MTU><Interfaces><Interface number="0"><Index>1</Index></Interface></Interfaces></BridgeDevice></BridgeDevices>
        <Proxy><Host>p</Host><Port>1</Port></Proxy><NAT><ForwardingAddress>f</ForwardingAddress><ThroughputMbps>7</ThroughputMbps></NAT>
        <DNS><Address number="0">192.0.2.1</Address></DNS></Network>)";
    // Same as base but without Proxy Port and NAT ThroughputMbps, so the merge must empty both
    // optional values.
    const std::string no_port =
        R"(<Network><NetworkDevices><NetworkDevice number="0"><MTU>1400</MTU></NetworkDevice></NetworkDevices>
        <BridgeDevices><BridgeDevice number="0"><MTU>1500</MTU><Interfaces><Interface number="0"><Index>1</Index></Interface></Interfaces></BridgeDevice></BridgeDevices>
        <Proxy><Host>p</Host></Proxy><NAT><ForwardingAddress>f</ForwardingAddress></NAT>
        <DNS><Address number="0">192.0.2.1</Address></DNS></Network>)";
    // Differs from base only in the bridge interface's Index.
    const std::string iface =
        R"(<Network><NetworkDevices><NetworkDevice number="0"><MTU>1400</MTU></NetworkDevice></NetworkDevices>
        <BridgeDevices><BridgeDevice number="0"><MTU>1500</MTU><Interfaces><Interface number="0"><Index>2</Index></Interface></Interfaces></BridgeDevice></BridgeDevices>
        <Proxy><Host>p</Host><Port>1</Port></Proxy><NAT><ForwardingAddress>f</ForwardingAddress><ThroughputMbps>7</ThroughputMbps></NAT>
        <DNS><Address number="0">192.0.2.1</Address></DNS></Network>)";
    // Differs from base only in DNS, with Auto false and another address.
    const std::string dns =
        R"(<Network><NetworkDevices><NetworkDevice number="0"><MTU>1400</MTU></NetworkDevice></NetworkDevices>
        <BridgeDevices><BridgeDevice number="0"><MTU>1500</MTU><Interfaces><Interface number="0"><Index>1</Index></Interface></Interfaces></BridgeDevice></BridgeDevices>
        <Proxy><Host>p</Host><Port>1</Port></Proxy><NAT><ForwardingAddress>f</ForwardingAddress><ThroughputMbps>7</ThroughputMbps></NAT>
        <DNS><Auto>false</Auto><Address number="0">192.0.2.2</Address></DNS></Network>)";
    sections_test::run_merge_rows(std::vector<MRow>{
        {"equal", base, base, "", false, 0},
        {"proxy port and throughput follow the source", base, no_port, "", true, 0},
        // The bridge's interfaces change, but a bridge device does not ask its interfaces.
        {"bridge interface index", base, iface, "", false, 0},
        {"DNS", base, dns, "", true, 0},
    });

    // A bridge device keeps its MTU through the load of a whole document (parse into defaults, then
    // merge).
    CNetwork target;
    REQUIRE(load(target, base) == 0);
    CNetwork fresh;
    REQUIRE(load(fresh, base) == 0);
    target += fresh;
    // Merging an equal document leaves the bridge's MTU at 1500.
    CHECK(target.BridgeDevices[0]->MTU == 1500);
    // Devices are looked up by name: "br0" and "eth0" find the first bridge and network device
    // even though the document sets no Name, and an unknown name gives nullptr.
    CHECK(target.BridgeDevices.Find(std::string("br0")) == target.BridgeDevices[0]);
    CHECK(target.NetworkDevices.Find(std::string("eth0")) == target.NetworkDevices[0]);
    CHECK(target.NetworkDevices.Find(std::string("eth9")) == nullptr);
    // Interfaces are looked up by number.
    CHECK(target.BridgeDevices[0]->Interfaces.Find(0) != nullptr);

    CNetworkDevice loaded;
    const std::string one =
        R"(<NetworkDevice number="3"><Name>wlan0</Name><MTU>1280</MTU></NetworkDevice>)";
    // A device loaded on its own takes its number, Name and MTU from the element.
    REQUIRE(loaded.Load(one.data(), static_cast<unsigned>(one.size())) == 0);
    CHECK(loaded.number == 3);
    CHECK(loaded.Name == "wlan0");
    CHECK(loaded.MTU == 1280);
}

TEST_CASE("Clients, transports and services", "[client][merge]") {
    // Both clients carry number 1 yet land in slots 0 and 1 with their own kinds, so the number
    // attribute does not place a client here.
    const std::string two =
        wrap("Clients", R"(<Client number="1" xsi:type="DimmingEventClientType"/>
                                               <Client number="1" xsi:type="EventClientType"/>)");
    CClientList clients;
    REQUIRE(load(clients, two) == 0);
    CHECK(clients[0]->GetType() == ClientType::DimmingEventClient);
    CHECK(clients[1]->GetType() == ClientType::EventClient);
    clients.ClearChangeFlag();
    // Loading identical text again leaves the list unchanged.
    REQUIRE(load(clients, two) == 0);
    CHECK_FALSE(clients.IsChanged());

    // Save to a stream and Load from a buffer.
    std::stringstream ss;
    // Save writes the Clients root with its default namespace and the Config prefix, and returns
    // the count of characters written.
    const int n = clients.Save(ss);
    CHECK(n == static_cast<int>(ss.str().size()));
    CHECK(ss.str().find("<Clients xmlns=") != std::string::npos);
    CHECK(ss.str().find("xmlns:Config=") != std::string::npos);
    CClientList back;
    const std::string text = ss.str();
    // Load reads a buffer with its length, and loading the saved text back must give the same
    // saved output.
    REQUIRE(back.Load(text.data(), static_cast<int>(text.size())) == 0);
    CHECK(save(back) == save(clients));
    // A failed Load returns -1 and leaves the clients already loaded in place.
    CHECK(back.Load("<<", 2) == -1);
    CHECK(back[1] != nullptr);
    std::stringstream failed;
    failed.setstate(std::ios::badbit);
    // With badbit set, Save returns -1 and nothing reaches the stream.
    CHECK(clients.Save(failed) == -1);
    CHECK(failed.str().empty());

    using Row = sections_test::MergeRow<CClientList>;
    const std::string first_kind = wrap("Clients", R"(<Client number="1" xsi:type="NTPClientType"/>
                                               <Client number="1" xsi:type="EventClientType"/>)");
    const std::string transport =
        wrap("Clients", R"(<Client number="1" xsi:type="DimmingEventClientType">
          <Transport number="0" xsi:type="HttpTransportType"><Host>h</Host></Transport></Client>
        <Client number="1" xsi:type="EventClientType"/>)");
    const std::string transport_port =
        wrap("Clients", R"(<Client number="1" xsi:type="DimmingEventClientType">
          <Transport number="0" xsi:type="HttpTransportType"><Host>h</Host><Port>81</Port></Transport></Client>
        <Client number="1" xsi:type="EventClientType"/>)");
    // A different kind in the first slot replaces the list with kChangedAll. An added transport or
    // a changed transport port is a change with flag 0.
    sections_test::run_merge_rows(std::vector<Row>{
        {"equal", two, two, "", false, 0},
        {"first kinds differ", two, first_kind, "", true, kChangedAll},
        {"a transport added", two, transport, "", true, 0},
        {"a transport port", transport, transport_port, "", true, 0},
    });

    using SRow = sections_test::MergeRow<CServiceList>;
    const std::string svc =
        wrap("Services", R"(<Service number="0" xsi:type="ManagementServiceType"/>)");
    const std::string svc_https = wrap(
        "Services",
        R"(<Service number="0" xsi:type="ManagementServiceType"><Transport><Scheme>https</Scheme></Transport></Service>)");
    // An empty Services list against one service counts as a length change.
    sections_test::run_merge_rows(std::vector<SRow>{
        {"equal", svc, svc, "", false, 0},
        {"transport scheme", svc, svc_https, "", true, 0},
        {"lengths differ", svc, wrap("Services", ""), "", true, kChangedAll},
    });
}
