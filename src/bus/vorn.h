// The bus-interface library libvorn.so.1: every call the program makes to the CAN hardware.
//
// Every such call goes through these declarations. The maker's closed library and the project's
// virtual bus both export exactly this interface with C linkage, so the program runs unchanged
// against either (and against any test double put first on the loader's path).
//
// Widths are those of Linux on x86-64. Every call returns a status: 0 is success,
// a negative value an error that vornGetErrorText names.
#ifndef ORVANE_BUS_VORN_H
#define ORVANE_BUS_VORN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int vornStatus; /* 0 success, negative error */
typedef int vornHandle; /* open channel: 0 or more; negative is an error status */

/* Bit timing in time quanta for one phase of a CAN FD frame; passed by value. */
typedef struct {
    int32_t tq;        /* total quanta per bit: 1 (sync) + prop + phase1 + phase2 */
    int32_t phase1;    /* phase segment 1 */
    int32_t phase2;    /* phase segment 2 */
    int32_t sjw;       /* synchronisation jump width */
    int32_t prop;      /* propagation segment */
    int32_t prescaler; /* clock divider that sets the length of one quantum */
} vornBusParamsTq;

/* Statuses with a fixed meaning; every other negative status is the library's own. */
#define vornOK 0
#define vornERR_NOMSG (-2) /* no frame arrived within the wait of vornReadWait */

/* Channel-data items for vornGetChannelData, with the buffer size each one fills. */
#define vornCHANNELDATA_CHANNEL_CAP 1      /* 4 bytes: capability word */
#define vornCHANNELDATA_CARD_TYPE 4        /* 4 bytes: card type */
#define vornCHANNELDATA_CHAN_NO_ON_CARD 6  /* 4 bytes: channel number on its card */
#define vornCHANNELDATA_CARD_SERIAL_NO 7   /* 8 bytes: card serial number */
#define vornCHANNELDATA_MFGNAME_ASCII 24   /* 256 bytes: manufacturer text */
#define vornCHANNELDATA_DEVDESCR_ASCII 26  /* 256 bytes: device description text */
#define vornCHANNELDATA_CHANNEL_CAP_EX 47  /* 16 bytes: extended capability words */
#define vornCHANNEL_CAP_CAN_FD 0x80000u    /* in CHANNEL_CAP: the channel can run CAN FD */
#define vornCHANNEL_CAP_EX_BUSPARAMS_TQ 1u /* in CAP_EX word 0: takes vornSetBusParamsFdTq */

/* Open flags of vornOpenChannel. */
#define vornOPEN_ACCEPT_VIRTUAL 0x20 /* the program always passes these two */
#define vornOPEN_REQUIRE_INIT 0x200  /* ... with or without CAN FD */
#define vornOPEN_CAN_FD 0x400        /* open the channel in CAN FD mode */

/* Frame flags reported by vornReadWait. */
#define vornMSG_RTR 0x1          /* remote request */
#define vornMSG_EXT 0x4          /* extended (29-bit) identifier */
#define vornMSG_ERROR_FRAME 0x20 /* error frame */
#define vornFDMSG_FDF 0x10000    /* CAN FD frame */
#define vornFDMSG_BRS 0x20000    /* CAN FD frame sent with bit-rate switch */
#define vornFDMSG_ESI 0x40000    /* CAN FD error state indicator: the sender was error passive */

/* Frame flags on the bus's health, on any frame. */
#define vornMSGERR_TRANSCEIVER 0x10 /* the transceiver's fault line was active */
#define vornMSGERR_HW_OVERRUN 0x200 /* frames were lost before this one in the adapter */
#define vornMSGERR_SW_OVERRUN 0x400 /* ... or in the library's receive queue */
#define vornMSGERR_OVERRUN (vornMSGERR_HW_OVERRUN | vornMSGERR_SW_OVERRUN)

/* Frame flags on an error frame: its causes, where the adapter knows them. */
#define vornMSGERR_STUFF 0x800 /* stuff error */
#define vornMSGERR_FORM 0x1000 /* form error */
#define vornMSGERR_CRC 0x2000  /* CRC error */
#define vornMSGERR_BIT0 0x4000 /* bit 0 error: sent dominant, read recessive */
#define vornMSGERR_BIT1 0x8000 /* bit 1 error: sent recessive, read dominant */

/* Status bits of vornReadStatus; several may be set at once. */
#define vornSTAT_ERROR_PASSIVE 0x1
#define vornSTAT_BUS_OFF 0x2
#define vornSTAT_ERROR_WARNING 0x4
#define vornSTAT_ERROR_ACTIVE 0x8
#define vornSTAT_TX_PENDING 0x10
#define vornSTAT_RX_PENDING 0x20
#define vornSTAT_TXERR 0x80
#define vornSTAT_RXERR 0x100
#define vornSTAT_HW_OVERRUN 0x200
#define vornSTAT_SW_OVERRUN 0x400

/* vornIoCtl function: the length of one receive-time tick in microseconds. */
#define vornIOCTL_SET_TIMER_SCALE 6

/* vornSetBusOutputControl mode: listen only, never drive the bus. */
#define vornDRIVER_SILENT 1

/* Preset classic bit rates, as `freq` of vornSetBusParams. */
#define vornBITRATE_1M (-1)
#define vornBITRATE_500K (-2)
#define vornBITRATE_250K (-3)
#define vornBITRATE_125K (-4)
#define vornBITRATE_100K (-5)
#define vornBITRATE_62K (-6)
#define vornBITRATE_50K (-7)
#define vornBITRATE_83K (-8)
#define vornBITRATE_10K (-9)

/* Preset CAN FD bit rates (kbit/s and sample point). */
#define vornFD_BITRATE_500K_80P (-1000)
#define vornFD_BITRATE_1M_80P (-1001)
#define vornFD_BITRATE_2M_80P (-1002)
#define vornFD_BITRATE_4M_80P (-1003)
#define vornFD_BITRATE_8M_60P (-1004)
#define vornFD_BITRATE_8M_80P (-1005)
#define vornFD_BITRATE_8M_70P (-1006)
#define vornFD_BITRATE_2M_60P (-1007)

vornStatus vornInitializeLibrary(void);
vornStatus vornGetNumberOfChannels(int32_t *count);
vornStatus vornGetChannelData(int32_t channel, int32_t item, void *buffer, size_t size);
/* Always leaves a NUL-terminated text of at most size - 1 bytes, also for unknown statuses. */
vornStatus vornGetErrorText(vornStatus status, char *text, uint32_t size);
vornHandle vornOpenChannel(int32_t channel, int32_t flags);
vornStatus vornSetBusParams(vornHandle h, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                            uint32_t sjw, uint32_t samples, uint32_t syncmode);
vornStatus vornSetBusParamsFd(vornHandle h, int64_t freq, uint32_t tseg1, uint32_t tseg2,
                              uint32_t sjw);
vornStatus vornSetBusParamsFdTq(vornHandle h, vornBusParamsTq arbitration, vornBusParamsTq data);
vornStatus vornFlushReceiveQueue(vornHandle h);
vornStatus vornFlushTransmitQueue(vornHandle h);
vornStatus vornSetBusOutputControl(vornHandle h, uint32_t mode);
vornStatus vornIoCtl(vornHandle h, uint32_t function, void *buffer, uint32_t size);
vornStatus vornBusOn(vornHandle h);
/* Writes at most 64 bytes to `data`; *dlc is the length the hardware reported and may
   exceed the bytes written (a classic frame with a length code of 9 to 15 carries 8). */
vornStatus vornReadWait(vornHandle h, int64_t *id, void *data, uint32_t *dlc, uint32_t *flags,
                        uint64_t *time, uint32_t timeout_ms);
/* Turns a preset constant in *freq into the bit rate in bit/s. */
vornStatus vornTranslateBaud(int64_t *freq, uint32_t *tseg1, uint32_t *tseg2, uint32_t *sjw,
                             uint32_t *samples, uint32_t *syncmode);
vornStatus vornClose(vornHandle h);

/* The bus's health. Every adapter's library has these three; a test double or an older
   library may not, so a program declares them weak (the library that defines them builds
   with VORN_LIBRARY_BUILD) and calls them only where their address is not null. */
#if defined(VORN_LIBRARY_BUILD)
#define VORN_OPTIONAL
#else
#define VORN_OPTIONAL __attribute__((weak))
#endif
/* Asks the adapter for its controller's state; the answer reaches the library within a few
   milliseconds, and the two reads below then give it. */
VORN_OPTIONAL vornStatus vornRequestChipStatus(vornHandle h);
/* The last state reported, as vornSTAT_xxx bits. */
VORN_OPTIONAL vornStatus vornReadStatus(vornHandle h, uint64_t *flags);
/* The transmit and receive error counters (warning at 96, passive above 127, bus off above
   255 transmitting) and the receive overruns since bus on; a null pointer skips a value. */
VORN_OPTIONAL vornStatus vornReadErrorCounters(vornHandle h, uint32_t *tx_errors,
                                               uint32_t *rx_errors, uint32_t *overruns);

#ifdef __cplusplus
}
#endif

#endif
