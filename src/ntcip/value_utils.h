#pragma once

#include <qorplr/result.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Conversions between the forms NTCIP values travel in. Outputs passed by
// reference are appended to unless a function says it clears them first.
namespace Ntcip {

using Octets = std::vector<std::uint8_t>;
using SignedBytes = std::vector<std::int8_t>;

// Dotted (or comma separated) decimal text to arcs; clears arcs first. Accepts
// any text: what is not a number reads as 0.
void ConvertStringToOid(const std::string& text, std::vector<std::int32_t>& arcs);
std::string ConvertOidToString(std::vector<std::int32_t> arcs);

// Arcs to and from the contents octets of a BER OBJECT IDENTIFIER; both clear
// their output first. The identifier conversions report Ok (200), or
// RangeNotSatisfiable (416) for an identifier they cannot convert.
QorPlr::Result ConvertOidI32toU8(const std::vector<std::int32_t>& arcs, Octets& octets);
QorPlr::Result ConvertOidU8toI32(const Octets& octets, std::vector<std::int32_t>& arcs);

QorPlr::Result TestSpecialCaseOidConversion(const std::vector<std::int32_t>& arcs);
QorPlr::Result EncodeFirstTwoSubIdentifiers(const std::vector<std::int32_t>& arcs, Octets& octets);
QorPlr::Result EncodeRemainingSubIdentifiers(const std::vector<std::int32_t>& arcs, Octets& octets);
int GetAmountToShiftOidValue(std::int32_t arc);
QorPlr::Result DecodeFirstOctet(const Octets& octets, std::vector<std::int32_t>& arcs);
// 416 when the octets end inside a sub-identifier or one does not fit 32 bits;
// the arcs decoded before it stay in the output.
QorPlr::Result DecodeRemainingOctets(const Octets& octets, std::vector<std::int32_t>& arcs);

std::string ConvertVectorU8toString(const Octets& octets);
Octets ConvertStringtoVectorU8(const std::string& text);
SignedBytes atov8(const std::uint8_t* bytes, std::size_t count);
Octets v8tov8u(SignedBytes bytes);
SignedBytes v8utov8(Octets octets);
void append_vector(const Octets& from, Octets& to);

bool Char2Hex(char c, int& value);
// Leading hexadecimal digits of text; true when there was at least one.
bool String2Hex(const char* text, int& value);
std::vector<std::int32_t> SplitCommaDelimitedHex(const std::string& text);
// Cuts at every delimiter character; adjacent delimiters give empty fields.
std::vector<std::string> Split(const std::string& text, std::string delimiters);

// Input/output descriptor text: "n", "n:a1;a2", "n:a1;a2:b1;b2", "n::b1;b2".
std::string JoinIo(int n, const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);
void SplitIo(const std::string& text, int& n, std::vector<std::int32_t>& a,
             std::vector<std::int32_t>& b);

// Case-insensitive compare of up to count characters: -1, 0 or 1.
int Strnicmp(const char* a, const char* b, std::size_t count);
void ReplaceAll(const std::string& search, const std::string& replacement, std::string& text);

int ConvertCelsiusToFahrenheit(int celsius);
int ConvertFahrenheitToCelsius(int fahrenheit);
// 0..65535 reading to percent; only the two end readings give 0 and 100.
int LightOutputStatusToPercent(int reading);
// Four address bytes, first most significant; any other length gives 0.
std::uint32_t EncodeIPBytes(const std::uint8_t* bytes, int length);

std::vector<std::string> fontFiles();

}  // namespace Ntcip
