// Built-in checks of the controller link, run by "qx4100 --test". They need no controller: the
// client runs over a transport that answers every request at once from a queue of canned frames.
#include <canvas/bitmap.h>
#include <io/packet.h>
#include <io/transport.h>
#include <ntcip/value_utils.h>
#include <ostra/uri.h>
#include <zun/client_impl.h>
#include <zun/frame.h>
#include <zun/image.h>
#include <zun/link.h>

#include <catch.hpp>
#include <cstdint>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A transport for the checks that answers inside send, on the caller's thread, so the reply frames
// are already queued when the client starts waiting for them.
class mock_transport : public io::ITransport {
public:
    mock_transport(std::shared_ptr<const ostra::Uri> uri, std::shared_ptr<io::IReceiver> receiver)
        : _uri(std::move(uri)), _receiver(std::move(receiver)) {}

    bool open() override { return true; }
    void close() override {}
    bool is_multicast() const override { return false; }

    // Answers on the caller's thread before returning: every queued reply, or a plain
    // acknowledgement.
    long send(const io::Packet& packet) override {
        _receiver->openStream(0);
        // With nothing queued the answer is a plain ack. Its checksum FF is the byte sum of
        // "[AY00,8F", 511, wrapped modulo 256.
        if (_replies.empty()) {
            static const std::string ack = "[AY00,8F/FF]";
            const io::Packet p(reinterpret_cast<const unsigned char*>(ack.data()), ack.size());
            _receiver->recvStream(0, p);
        }
        // Each queued packet goes in its own recvStream call, and this one send uses them all up.
        // A case therefore queues its reply before the request that it answers.
        while (!_replies.empty()) {
            const auto p = _replies.front();
            _replies.pop_front();
            _receiver->recvStream(0, *p);
        }
        _receiver->closeStream(0);
        return static_cast<long>(packet.size());
    }

    std::shared_ptr<const ostra::Uri> binding() const override { return _uri; }

    void queue(const std::shared_ptr<io::Packet>& reply) { _replies.push_back(reply); }

private:
    std::shared_ptr<const ostra::Uri> _uri;
    std::shared_ptr<io::IReceiver> _receiver;
    std::list<std::shared_ptr<io::Packet>> _replies;
};

class mock_transport_factory : public zun::transport_factory {
public:
    std::shared_ptr<io::ITransport> make_transport(
        const std::shared_ptr<const ostra::Uri>& uri,
        const std::shared_ptr<io::IReceiver>& receiver) override {
        return std::make_shared<mock_transport>(uri, receiver);
    }
};

// The stream reads the given text, as decode_response expects of a reassembled frame.
std::shared_ptr<std::istream> create_reply(const std::string& text) {
    return std::make_shared<std::stringstream>(text, std::ios::in | std::ios::out);
}

// The packet refers to the text's bytes, so the text has to outlive the case.
void init_reply(const std::shared_ptr<zun::client_impl>& client, std::string& text) {
    auto mock = std::dynamic_pointer_cast<mock_transport>(client->get_link()->get_transport());
    // Nothing is queued when the link's transport is not a mock_transport, or when there is none.
    if (mock)
        mock->queue(std::make_shared<io::Packet>(
            reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

std::shared_ptr<zun::client_impl> make_test_client() {
    auto client = std::make_shared<zun::client_impl>(
        ostra::make_uri("mock://127.0.0.1/"), std::make_shared<mock_transport_factory>(), 1, 3000);
    REQUIRE(client != nullptr);
    return client;
}

}  // namespace

TEST_CASE("zun image translation", "[zun]") {
    // A 12 by 2 bitmap with 32 bits a pixel; when it cannot be made, the case checks nothing.
    auto bitmap = canvas::makeBitmap(12, 2, 32);
    if (bitmap) {
        auto set = [&](int row, int column, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                       std::uint8_t a) {
            std::uint8_t* px = bitmap->scanLine(row) + 4 * column;
            px[0] = b;
            px[1] = g;
            px[2] = r;
            px[3] = a;
        };
        for (int row = 0; row < 2; ++row) {
            // Row 0 is opaque, and row 1 has alpha 0 in its first four columns, so the same
            // colours are lit in one row and transparent in the other.
            const std::uint8_t alpha = row == 0 ? 255 : 0;
            set(row, 0, 0, 0, 255, alpha);
            set(row, 1, 0, 255, 0, alpha);
            set(row, 2, 0, 255, 255, alpha);
            set(row, 3, 0, 255, 255, alpha);
            // Opaque black pixels have no red or green, so columns 4 to 11 of both rows are off.
            for (int column = 4; column < 12; ++column) set(row, column, 0, 0, 0, 255);
        }
        // On a red sign every lit pixel, whether red, green or yellow, takes code 1.
        auto found = std::make_shared<zun::image_impl>(bitmap, qx4100::Config_Color_Red);
        const std::vector<std::int8_t> bytes = {-55, -55, -64, -64, -64, -64, -28, -28,
                                                -28, -28, -64, -64, -64, -64, -28, -28};
        const std::string valid = Ntcip::ConvertVectorU8toString(Ntcip::v8tov8u(bytes));
        // The width 12 is padded to 16, so each row packs into 8 bytes and the two rows into the
        // 16 expected bytes. Columns 12 to 15 are transparent padding.
        CHECK(found->height() == 2);
        CHECK(found->width() == 16);
        CHECK(found->data() == valid);
    }
}

TEST_CASE("decode split packet", "[zun]") {
    auto client = make_test_client();
    std::string first = "[AY00,";
    std::string second = "8F/FF]";
    // The ack arrives as two packets handed to the link one after the other; the request succeeds
    // only if the link joins them into one frame.
    init_reply(client, first);
    init_reply(client, second);
    CHECK(client->set_auto_brightness());
}

TEST_CASE("decode version", "[zun]") {
    auto client = make_test_client();
    // The checksum is written in lower case, which decode_response accepts, and the status field
    // reads as 0 because String2Hex stops at the ':'. The data "0334,0026" is expected back as
    // "v0334.0026".
    std::string reply = "[AY00,00:0334,0026/d9]";
    init_reply(client, reply);
    auto version = client->query_version();
    CHECK(version == "v0334.0026");
}

TEST_CASE("decode display config", "[zun]") {
    auto client = make_test_client();
    // The data "0192,0032,C,DD" is expected to give a 192 by 32 display, tri colour and two faces.
    std::string reply = "[AY00,00:0192,0032,C,DD/FB]";
    init_reply(client, reply);
    auto dc = client->query_display_configuration();
    REQUIRE(dc != nullptr);
    CHECK(dc->height == 32);
    CHECK(dc->width == 192);
    CHECK(dc->color == zun::technology::tri);
    CHECK(dc->faces == 2);
}

TEST_CASE("decode error status", "[zun]") {
    auto client = make_test_client();
    // The data "40" is expected to set flag 0x40, the bit that has_power_error tests.
    std::string reply = "[AY00,00:40/7F]";
    init_reply(client, reply);
    auto f = client->query_error_status();
    REQUIRE(f != nullptr);
    CHECK(f->has_power_error());
}

TEST_CASE("decode led fail cnt", "[zun]") {
    auto client = make_test_client();
    // The expected count of 181 shows that the data "00181" is taken as a decimal number.
    std::string reply = "[AY00,00:00181/15]";
    init_reply(client, reply);
    CHECK(client->query_led_fail_cnt() == 181);
}

TEST_CASE("decode brightness level", "[zun]") {
    auto client = make_test_client();
    // Brightness data is expected as decimal too: "023" gives 23.
    std::string reply = "[AY00,00:023/B0]";
    init_reply(client, reply);
    CHECK(client->query_brightness_level() == 23);
}

TEST_CASE("decode brightness setting", "[zun]") {
    auto client = make_test_client();
    std::string reply = "[AY00,00:042/B1]";
    init_reply(client, reply);
    CHECK(client->query_brightness_setting() == 42);
}

TEST_CASE("decode ack", "[zun]") {
    // A Y in the third place and no ':' make an ack, and the address is the character after '['.
    auto response = zun::decode_response(create_reply("[AY00,8F/FF]"));
    REQUIRE(response != nullptr);
    CHECK(response->is_good());
    CHECK(response->address() == 'A');
    auto a = std::dynamic_pointer_cast<zun::ack>(response);
    REQUIRE(a != nullptr);
}

TEST_CASE("decode nack", "[zun]") {
    // The checksum F4 is the ack's FF less 11, the difference between 'Y' and 'N'.
    auto response = zun::decode_response(create_reply("[AN00,8F/F4]"));
    REQUIRE(response != nullptr);
    CHECK(response->is_good() == false);
    CHECK(response->address() == 'A');
    auto a = std::dynamic_pointer_cast<zun::nack>(response);
    REQUIRE(a != nullptr);
}

TEST_CASE("decode invalid packets", "[zun]") {
    // The first frame's checksum AA does not match the F4 that its bytes sum to, the next three
    // have no '/' at all, and the last has no stream.
    CHECK(zun::decode_response(create_reply("[AN00,8F/AA]")) == nullptr);
    CHECK(zun::decode_response(create_reply("[AN00,8F]")) == nullptr);
    CHECK(zun::decode_response(create_reply("AN00,8F]")) == nullptr);
    CHECK(zun::decode_response(create_reply("[AN00,8F")) == nullptr);
    CHECK(zun::decode_response(nullptr) == nullptr);
}

TEST_CASE("decode flags and status", "[zun]") {
    // Each case sets one error bit and moves the checksum by the same amount: "[AN02,8F" sums to
    // 502, which wraps to F6.
    CHECK(zun::decode_response(create_reply("[AN02,8F/F6]"))->has_parameter_error());
    CHECK(zun::decode_response(create_reply("[AN04,8F/F8]"))->has_unrecognized_cmd_error());
    CHECK(zun::decode_response(create_reply("[AN08,8F/FC]"))->has_syntax_error());
    CHECK(zun::decode_response(create_reply("[AN10,8F/F5]"))->has_length_error());
    CHECK(zun::decode_response(create_reply("[AN20,8F/F6]"))->has_checksum_error());
    CHECK(zun::decode_response(create_reply("[AN40,8F/F8]"))->has_overflow_error());
    CHECK(zun::decode_response(create_reply("[AN80,8F/FC]"))->has_timeout_error());
    // FE sets every error bit except 0x01, which has_error ignores. The error digits add 43 to the
    // nack's sum of 500, and 543 wraps to 0x1F.
    CHECK(zun::decode_response(create_reply("[ANFE,8F/1F]"))->has_error());
    CHECK(zun::decode_response(create_reply("[AY00,8F/FF]"))->has_error() == false);
    // Status 0x8F has bit 0x80 set, which potential_hardware_error reports.
    CHECK(zun::decode_response(create_reply("[AY00,8F/FF]"))->potential_hardware_error());
}
