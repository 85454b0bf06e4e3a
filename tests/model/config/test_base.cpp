/*
 * Tests the config base through CThermalTrip and CAddressList: memory loads, file loads and saves,
 * memory saves, the static element and duration helpers, change-flag bit arithmetic, schema checks
 * and list merging. The return codes under test are 0 for success and -1 for bad memory input or
 * failed saves. File loads return -3 for unreadable files, and schema failures return -2 from
 * memory and -4 from files. Standard output and error are captured wherever a test needs failures
 * to stay silent or needs to check a printed message.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <catch.hpp>
#include <cstring>
#include <string>

#include "fixtures/temp_dir.h"
#include "model/config/base.h"
#include "model/config/small_elements.h"
#include "model/helpers.h"

using model_test::CaptureFd;
using model_test::document;
using model_test::Fragment;
using VpCfg::CAddressList;
using VpCfg::CThermalTrip;

namespace {

// Passes the string's own length, so the text needs no terminator.
int load(VpCfg::CBaseConfig& object, const std::string& text) {
    return object.Load(text.data(), static_cast<unsigned>(text.size()));
}

std::string saved(const VpCfg::CBaseConfig& object) {
    std::string text;
    object.SerializeToString(text);
    return text;
}

std::string addresses(const CAddressList& list) {
    std::string out;
    for (const auto& a : list) out += std::to_string(a->number) + "=" + a->Address + " ";
    return out;
}

}  // namespace

TEST_CASE("memory loads: codes, and a failed load changes nothing and prints nothing", "[base]") {
    CThermalTrip trip;
    CaptureFd out(1), err(2);
    CHECK(load(trip, "<ThermalTripCelsius><High>60</High><Low>-10</Low></ThermalTripCelsius>") ==
          0);
    CHECK(trip.High == 60);
    CHECK(trip.Low == -10);
    // A successful first load marks everything changed. The flags are cleared next, so the
    // IsChanged check after the failing loads shows that they set nothing.
    CHECK(trip.GetChangeFlag() == VpCfg::kChangedAll);
    trip.ClearChangeFlag();
    // The document is well formed but exceeds kMaxDocumentBytes by the length of its tags.
    const std::string over_limit =
        "<T><High>1</High>" + std::string(xmlmodel::kMaxDocumentBytes, ' ') + "</T>";
    // The inputs are empty, not XML, an unclosed root and oversize; each must return -1.
    for (const std::string& bad :
         {std::string(), std::string("not xml"), std::string("<T><High>1</High>"), over_limit}) {
        CHECK(load(trip, bad) == -1);
    }
    // A null pointer with a non-zero length is also rejected.
    CHECK(trip.Load(nullptr, 10) == -1);
    CHECK(trip.High == 60);
    CHECK_FALSE(trip.IsChanged());
    // Any root name is read.
    CHECK(load(trip, "<html><High>61</High></html>") == 0);
    CHECK(trip.High == 61);
    CHECK(out.text().empty());
    CHECK(err.text().empty());
}

TEST_CASE("file loads and saves", "[base]") {
    fixtures::TempDir dir;
    CThermalTrip trip;
    trip.Low = -10;
    const std::string path = dir / "trip.xml";
    // Save returns the number of bytes written, checked against the file's length. High keeps its
    // value of 55 because only Low was set.
    const int size = trip.Save(path.c_str());
    const std::string text = model_test::read_file(path);
    CHECK(size == static_cast<int>(text.size()));
    // Files bind the prefix "Config".
    CHECK(text ==
          document("ThermalTripCelsius", "  <High>55</High>\n  <Low>-10</Low>\n", "Config"));
    CThermalTrip back;
    CHECK(back.Load(path.c_str()) == 0);
    CHECK(back.Low == -10);

    REQUIRE(::mkfifo((dir / "fifo").c_str(), 0600) == 0);
    model_test::write_file(dir / "big.xml",
                           "<T>" + std::string(xmlmodel::kMaxDocumentBytes, ' ') + "</T>");
    model_test::write_file(dir / "comment.xml", "<!-- only -->");
    CaptureFd err(2);
    // The inputs are a missing path, a directory, a FIFO, an empty device and an oversize file;
    // each must return -3.
    for (const std::string& bad :
         {dir / "missing", dir.path, dir / "fifo", std::string("/dev/null"), dir / "big.xml"}) {
        INFO(bad);
        CHECK(back.Load(bad.c_str()) == -3);
    }
    // A file holding only a comment has no root element and also fails with -3. Low keeps -10
    // through all these failures.
    CHECK(back.Load((dir / "comment.xml").c_str()) == -3);
    CHECK(back.Low == -10);
    err.text();

    // A save into a folder that does not exist fails, and the access check confirms no file was
    // left behind.
    CHECK(trip.Save((dir / "no/folder/x.xml").c_str()) == -1);
    CHECK(::access((dir / "no/folder/x.xml").c_str(), F_OK) != 0);
    CHECK(trip.Save(static_cast<const char*>(nullptr)) == -1);
}

TEST_CASE("saving to memory", "[base]") {
    CThermalTrip trip;
    char* data = nullptr;
    unsigned length = 0;
    // Both output pointers are required.
    CHECK(trip.Save(nullptr, &length) == -1);
    CHECK(trip.Save(&data, nullptr) == -1);
    // Save allocates the buffer and hands ownership to the caller, who frees it with delete[]
    // below. Unlike the file save, this output carries no "Config" prefix.
    const int size = trip.Save(&data, &length);
    REQUIRE(data != nullptr);
    CHECK(size == static_cast<int>(length));
    CHECK(std::string(data, length) ==
          document("ThermalTripCelsius", "  <High>55</High>\n  <Low>40</Low>\n"));
    delete[] data;
    std::string text = "old";
    // SerializeToString returns 1 and replaces the string's old contents instead of appending to
    // them.
    CHECK(trip.SerializeToString(text) == 1);
    CHECK(text == document("ThermalTripCelsius", "  <High>55</High>\n  <Low>40</Low>\n"));
}

TEST_CASE("element helpers of the base", "[base]") {
    Fragment f("<E number='7'><A>x</A><A>y</A><B/></E>");
    // Returns the first matching child's text, "x". The empty B, and a call with no name, both
    // give null.
    CHECK(std::string(VpCfg::CBaseConfig::GetElementValue(f.root(), "A")) == "x");
    CHECK(VpCfg::CBaseConfig::GetElementValue(f.root(), "B") == nullptr);
    CHECK(VpCfg::CBaseConfig::GetElementValue(f.root()) == nullptr);
    CHECK(VpCfg::xmlElementValue(f.root()).empty());
    CHECK(VpCfg::CBaseConfig::GetNumberAttr(f.root()) == 7);
    CHECK(VpCfg::CBaseConfig::ahextoi("#ff") == 255);
    // PT1M30.5S is 60 s + 30.5 s = 90500 ms.
    CHECK(VpCfg::CBaseConfig::DurationtoMS("PT1M30.5S") == 90500);
    char buffer[50];
    // 93784560 ms = 86400000 (1 day) + 7200000 (2 h) + 180000 (3 min) + 4560 (4.56 s). With a
    // 49-byte buffer even 1 ms is refused.
    CHECK(VpCfg::CBaseConfig::MStoDuration(93784560, buffer, 50) == 0);
    CHECK(std::string(buffer) == "P1DT2H3M4.56S");
    CHECK(VpCfg::CBaseConfig::MStoDuration(1, buffer, 49) == -1);
    CHECK(VpCfg::CBaseConfig::MStoDuration(1, nullptr, 50) == -1);

    CThermalTrip trip;
    // Flags 6 with bit 2 cleared leave 4.
    trip.SetChangeFlag(6);
    trip.ClearChangeFlag2(2);
    CHECK(trip.GetChangeFlag() == 4);
}

TEST_CASE("schema checks", "[base]") {
    fixtures::TempDir dir;
    model_test::write_file(
        dir / "trip.xsd",
        "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema'>"
        "<xs:element name='ThermalTripCelsius'><xs:complexType><xs:sequence>"
        "<xs:element name='High' type='xs:int'/><xs:element name='Low' type='xs:int'/>"
        "</xs:sequence></xs:complexType></xs:element></xs:schema>");
    model_test::write_file(dir / "bad.xsd", "<nonsense/>");
    CThermalTrip trip;
    {
        CaptureFd out(1), err(2);
        // A file that is not a schema fails with -1 and prints its message to standard output.
        CHECK(trip.UpdateSchema((dir / "bad.xsd").c_str()) == -1);
        CHECK(out.text() == "error: could not parse schema from memory");
    }
    CHECK(trip.UpdateSchema((dir / "trip.xsd").c_str()) == 0);
    CaptureFd err(2);
    CHECK(load(trip, "<ThermalTripCelsius><High>1</High><Low>2</Low></ThermalTripCelsius>") == 0);
    // Without High the document breaks the schema's sequence, so the load fails with -2 and Low
    // stays 2.
    CHECK(load(trip, "<ThermalTripCelsius><Low>3</Low></ThermalTripCelsius>") == -2);
    CHECK(trip.Low == 2);
    CThermalTrip copy(trip);  // the schema stays with its object
    // The copy accepts the same document, so it has no schema of its own.
    CHECK(load(copy, "<ThermalTripCelsius><Low>3</Low></ThermalTripCelsius>") == 0);
    model_test::write_file(dir / "t.xml", "<ThermalTripCelsius><Low>3</Low></ThermalTripCelsius>");
    // The same schema failure read from a file returns -4 instead of -2.
    CHECK(trip.Load((dir / "t.xml").c_str()) == -4);
    trip.ClearSchema();
    CHECK(trip.Load((dir / "t.xml").c_str()) == 0);
    err.text();
}

TEST_CASE("the address list follows the list rules", "[base][list]") {
    CAddressList list;
    // The second number 1 replaces the first entry in place, and the unnumbered entry gets number
    // 0.
    CHECK(load(list,
               "<Addresses><Address number='1'>10.0.0.1</Address><Address>10.0.0.2</Address>"
               "<Address number='1'>10.0.0.3</Address></Addresses>") == 0);
    CHECK(addresses(list) == "1=10.0.0.3 0=10.0.0.2 ");
    list.ClearChangeFlag();
    CHECK(load(list,
               "<Addresses><Address "
               "number='1'>10.0.0.3</Address><Address>10.0.0.2</Address></Addresses>") == 0);
    // Reloading content equal to what is held sets no flag.
    CHECK_FALSE(list.IsChanged());
    // Loading a shorter list drops the extra entry and marks everything changed.
    CHECK(load(list, "<Addresses><Address number='0'>10.0.0.2</Address></Addresses>") == 0);
    CHECK(addresses(list) == "0=10.0.0.2 ");
    CHECK(list.GetChangeFlag() == VpCfg::kChangedAll);
    CHECK(saved(list) == document("Addresses", "  <Address number=\"0\">10.0.0.2</Address>\n"));

    CAddressList other;
    load(other, "<Addresses><Address number='4'>10.0.0.2</Address></Addresses>");
    list.ClearChangeFlag();
    list += other;  // equal length: the number is taken over without a flag
    CHECK(addresses(list) == "4=10.0.0.2 ");
    CHECK_FALSE(list.IsChanged());
    load(other,
         "<Addresses><Address number='4'>a</Address><Address number='5'>b</Address></Addresses>");
    // Lists of different lengths take the incoming entries and set the changed flag.
    list += other;
    CHECK(addresses(list) == "4=a 5=b ");
    CHECK(list.IsChanged());
    list.CopyFrom(other);
    CHECK(list.size() == 2);
    // An index past the end gives null instead of an entry.
    CHECK(list[2] == nullptr);
    CHECK(std::string(list[0]->GetNodeName()) == "Address");
    CHECK(std::string(list.GetNodeName()) == "Addresses");
}
