// What the bus library tells about a channel, each query with its outputs cleared first.
#include "channel_facts.h"

#include "log.h"

#include <string.h>

// Wraps the bus library's channel queries so that callers get defined values even when a query
// fails. Numeric outputs are zeroed and text buffers cleared before the library writes to them,
// and check turns a bad status into a log line and a 0 or 1 result. Some readers log failures
// themselves, while the description, card and preset ones leave the status to the caller. No state
// is kept between calls.
void read_error_text(vornStatus status, char text[ERROR_TEXT_SIZE]) {
    memset(text, 0, ERROR_TEXT_SIZE);
    vornGetErrorText(status, text, ERROR_TEXT_SIZE);
    text[ERROR_TEXT_SIZE - 1] = '\0'; // never read past the buffer, whatever the library did
}

// Non-zero means failure, so callers can chain calls with || and stop at the first that fails, as
// configure_channel does.
int check(const char *label, vornStatus status, int level) {
    if (status == vornOK)
        return 0;
    char text[ERROR_TEXT_SIZE];
    read_error_text(status, text);
    log_dump(logging_file, level, "%s: failed, stat=%d (%s)\n", label, status, text);
    return 1;
}

int32_t read_channel_count(void) {
    int32_t count = 0;
    check("vornGetNumberofChannels", vornGetNumberOfChannels(&count), ERROR);
    return count;
}

// A text item: cleared first, and NUL-terminated whatever the library wrote.
static vornStatus read_text_item(int32_t channel, int32_t item, char text[CHANNEL_TEXT_SIZE]) {
    memset(text, 0, CHANNEL_TEXT_SIZE);
    vornStatus status = vornGetChannelData(channel, item, text, CHANNEL_TEXT_SIZE);
    // A text that fills all 256 bytes loses its last one to the terminator.
    text[CHANNEL_TEXT_SIZE - 1] = '\0';
    return status;
}

vornStatus read_channel_description(int32_t channel, char description[CHANNEL_TEXT_SIZE]) {
    return read_text_item(channel, vornCHANNELDATA_DEVDESCR_ASCII, description);
}

void read_channel_identity(int32_t channel, channel_identity *identity) {
    identity->number_on_card = 0;
    identity->serial = 0;
    // The result is ignored on purpose: a failure here leaves 0 and the next two queries still
    // run.
    check("vornGetChannelData(CHAN_NO_ON_CARD)",
          vornGetChannelData(channel, vornCHANNELDATA_CHAN_NO_ON_CARD, &identity->number_on_card,
                             sizeof identity->number_on_card),
          ERROR);
    check("vornGetChannelData(CARD_SERIAL_NO)",
          vornGetChannelData(channel, vornCHANNELDATA_CARD_SERIAL_NO, &identity->serial,
                             sizeof identity->serial),
          ERROR);
    check("vornGetChannelData(DEVDESCR_ASCII)",
          read_channel_description(channel, identity->description), ERROR);
}

void read_channel_card(int32_t channel, channel_card *card) {
    card->card_type = 0;
    vornStatus type_status = vornGetChannelData(channel, vornCHANNELDATA_CARD_TYPE,
                                                &card->card_type, sizeof card->card_type);
    vornStatus name_status =
        read_text_item(channel, vornCHANNELDATA_MFGNAME_ASCII, card->manufacturer);
    // Both queries have run by now, so the manufacturer can be valid although the status reports a
    // failure. When both fail, only the card type's status is kept.
    card->status = type_status != vornOK ? type_status : name_status;
}

vornStatus translate_preset_bitrate(int64_t *rate) {
    // The call fills these in too, but only the rate is kept.
    uint32_t tseg1 = 0, tseg2 = 0, sjw = 0, samples = 0;
    return vornTranslateBaud(rate, &tseg1, &tseg2, &sjw, &samples, nullptr);
}

int has_canfd_cap(int32_t channel) {
    uint32_t capabilities = 0;
    vornStatus status = vornGetChannelData(channel, vornCHANNELDATA_CHANNEL_CAP, &capabilities,
                                           sizeof capabilities);
    check("vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP)", status, ERROR);
    // This is the masked bit itself, not 1, so compare it with zero only.
    return static_cast<int>(capabilities & vornCHANNEL_CAP_CAN_FD);
}

int support_tq_struct(int32_t channel) {
    uint32_t capabilities[4] = {0, 0, 0, 0};
    vornStatus status = vornGetChannelData(channel, vornCHANNELDATA_CHANNEL_CAP_EX, capabilities,
                                           sizeof capabilities);
    check("vornGetChannelData(vornCHANNELDATA_CHANNEL_CAP_EX)", status, ERROR);
    // Only the first of the four words is consulted; after a failed query it is normally still 0,
    // which gives 0.
    return (capabilities[0] & vornCHANNEL_CAP_EX_BUSPARAMS_TQ) != 0 ? 1 : 0;
}
