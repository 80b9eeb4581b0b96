/*
 * Turns the unit's packets into text for display and matching, and finds in it the unit's messages
 * that the dialogue state allows. FindMessage walks the message table in order and filters it
 * through LookedFor. MessageJoin carries a packet's trailing beginning of a message, as measured
 * by MessageStartAtEnd, into the next packet of the same state.
 */
#include "PacketText.h"

#include <algorithm>

namespace upload {

AnsiString NormalisePacket(const AnsiString& packet)
{
    AnsiString text = packet;
    std::replace(text.begin(), text.end(), '\n', '-');
    std::replace(text.begin(), text.end(), '\r', '-');
    std::erase(text, '.');
    return text;
}

bool ContainsMessage(const AnsiString& text, std::string_view message)
{
    if (message.empty())
        return false;
    std::string_view considered(text);
    // When there is no NUL, find returns npos and substr keeps the whole text.
    considered = considered.substr(0, considered.find('\0'));
    return considered.find(message) != std::string_view::npos;
}

const std::array<UnitMessage, 6> UnitMessages = {{
    {"Please start up", 0, "Connection established", 1},
    {"programming complete", 3, "Programming Complete.  Checking CRC...", 4},
    {"programming failed", 3, "Programming Failed!!!  Waiting for Connection...", 0},
    {"Download failed", 3, "Download Failed!!!  Waiting for Connection...", 0},
    {"CRC is BAD", 4, "CRC Bad!!!  Waiting for Connection...", 0},
    {"CRC is OK", 4, "CRC OK!!!  Waiting for Connection...", 0},
}};

bool LookedFor(const UnitMessage& message, std::uint8_t state)
{
    // While the file goes out the unit may give up ("Download failed") or start again (its
    // greeting): both end the transfer.
    constexpr std::uint8_t Uploading = 2;
    if (state == Uploading)
        return &message == &UnitMessages[0] || &message == &UnitMessages[3];
    return message.lookedForIn == state;
}

const UnitMessage* FindMessage(const AnsiString& text, std::uint8_t state)
{
    for (const UnitMessage& message : UnitMessages) {
        if (LookedFor(message, state) && ContainsMessage(text, message.text))
            return &message;
    }
    return nullptr;
}

std::size_t MessageStartAtEnd(std::string_view text, std::uint8_t state)
{
    std::size_t longest = 0;
    for (const UnitMessage& message : UnitMessages) {
        if (!LookedFor(message, state))
            continue;
        // The size minus one means a whole message is never counted, only a proper beginning. For
        // example, a text ending "CRC is" in state 4 gives 6.
        const std::size_t most = std::min(text.size(), message.text.size() - 1);
        // Counting down from the largest length, the first hit is this message's longest; lengths
        // not above an earlier message's result are skipped.
        for (std::size_t n = most; n > longest; --n) {
            if (text.substr(text.size() - n) == message.text.substr(0, n)) {
                longest = n;
                break;
            }
        }
    }
    return longest;
}

AnsiString MessageJoin::Join(const AnsiString& text, std::uint8_t state) const
{
    // Text kept under another state is dropped, not joined.
    return keptFor == state ? kept + text : text;
}

void MessageJoin::Keep(const AnsiString& joined, std::uint8_t state, bool found)
{
    // After a match nothing is kept, so the same message cannot be found again in the next packet.
    const std::size_t n = found ? 0 : MessageStartAtEnd(joined, state);
    kept = joined.substr(joined.size() - n);
    keptFor = state;
}

} // namespace upload
