// The traffic generator: the vehicle network's messages, their signals and their schedule.
#include "vornsim_traffic.h"

#include "vorn.h"
#include "vornsim_clock.h"

#include <string.h>

namespace {

constexpr uint64_t never = UINT64_MAX; // due time of a message a channel does not send

// How a message's data is made from its frame number k and its due time t (ms).
enum content : uint8_t {
    engine,       // speed, torque, pedal; counter and checksum
    wheels,       // four wheel speeds around a slowly changing vehicle speed
    steering,     // angle and rate; counter and checksum
    dynamics,     // yaw rate, accelerations, brake pressure; counter and checksum
    gear,         // gear from the vehicle speed; counter and checksum
    temperatures, // coolant, oil, ambient: warming up, then steady
    body,         // door and light bits that change every few seconds
    slow,         // odometer, fuel level, battery voltage
    generic,      // slowly moving bytes; counter and checksum
    objects,      // CAN FD object list: 8 bytes per object; counter and checksum
    sweep,        // CAN FD frame whose length walks through all sixteen valid lengths
    none,         // remote request or error frame: no data
};

struct periodic {
    uint32_t id;
    uint32_t flags;
    uint8_t len; // data bytes, or the requested length of a remote request
    uint16_t cycle_ms;
    content what;
};

// The message set, classic first. The CAN FD messages go out only on a channel opened for
// CAN FD. README.md lists the same set.
constexpr periodic messages[] = {
    {0x0a0, 0, 8, 10, engine},
    {0x0a8, 0, 8, 10, generic},
    {0x0c4, 0, 8, 10, wheels},
    {0x0d0, 0, 6, 10, steering},
    {0x0e4, 0, 8, 10, dynamics},
    {0x120, 0, 8, 10, generic},
    {0x1a0, 0, 8, 20, gear},
    {0x1b0, 0, 4, 20, generic},
    {0x200, 0, 8, 20, wheels},
    {0x260, 0, 8, 20, generic},
    {0x2c0, 0, 8, 50, generic},
    {0x320, 0, 3, 50, generic},
    {0x3e0, 0, 8, 100, temperatures},
    {0x420, 0, 5, 100, slow},
    {0x470, 0, 2, 100, body},
    {0x4f0, 0, 4, 200, body},
    {0x5a0, 0, 8, 200, temperatures},
    {0x618, 0, 8, 500, slow},
    {0x6f0, 0, 8, 500, slow},
    {0x0cf00400, vornMSG_EXT, 8, 20, engine},
    {0x18fef100, vornMSG_EXT, 8, 100, generic},
    {0x18feee00, vornMSG_EXT, 8, 1000, temperatures},
    {0x7a0, vornMSG_RTR, 8, 1000, none},
    {0x000, vornMSG_ERROR_FRAME, 0, 1000, none},
    {0x100, vornFDMSG_FDF | vornFDMSG_BRS, 64, 20, objects},
    {0x108, vornFDMSG_FDF | vornFDMSG_BRS, 48, 50, objects},
    {0x110, vornFDMSG_FDF | vornFDMSG_BRS, 32, 20, generic},
    {0x118, vornFDMSG_FDF, 24, 50, generic},
    {0x128, vornFDMSG_FDF | vornFDMSG_BRS, 20, 100, generic},
    {0x130, vornFDMSG_FDF, 16, 100, generic},
    {0x138, vornFDMSG_FDF | vornFDMSG_BRS | vornFDMSG_ESI, 12, 100, generic}, // sender passive
    {0x140, vornFDMSG_FDF, 0, 50, sweep},
    {0x1c100200, vornMSG_EXT | vornFDMSG_FDF | vornFDMSG_BRS, 64, 100, objects},
};
constexpr int message_count = int(sizeof messages / sizeof messages[0]);
static_assert(message_count <= vornsim_max_periodic);

// A triangle wave between lo and hi with the given period, at time t (all ms).
int64_t triangle(uint64_t t, uint64_t period, int64_t lo, int64_t hi) {
    const int64_t half = int64_t(period / 2);
    const int64_t phase = int64_t(t % period);
    const int64_t rise = phase < half ? phase : 2 * half - phase;
    return lo + (hi - lo) * rise / half;
}

void put_be16(uint8_t *p, int64_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

void put_be32(uint8_t *p, int64_t value) {
    put_be16(p, value >> 16);
    put_be16(p + 2, value);
}

// The last two bytes: a 4-bit alive counter, and a checksum over the bytes and the id.
void put_counter_and_checksum(uint8_t *data, uint32_t len, uint32_t id, uint64_t k) {
    if (len < 3)
        return;
    data[len - 2] = uint8_t((data[len - 2] & 0xf0) | (k & 0x0f));
    uint32_t sum = id + (id >> 8) + (id >> 16) + (id >> 24);
    for (uint32_t i = 0; i + 1 < len; i++)
        sum += data[i];
    data[len - 1] = uint8_t(sum ^ 0xff);
}

int64_t vehicle_speed(uint64_t t) { // 0.01 km/h
    return triangle(t, 60000, 0, 13000);
}

void fill_engine(uint8_t *d, uint64_t t) {
    put_be16(d, triangle(t, 20000, 800, 6200) * 4); // 0.25 rpm
    d[2] = uint8_t(triangle(t, 7000, 0, 100));      // torque, %
    d[3] = uint8_t(triangle(t, 7000, 0, 250));      // pedal, 0.4 %
    d[4] = uint8_t(triangle(t, 11000, 20, 90));     // load, %
}

void fill_wheels(uint8_t *d, uint64_t t, uint64_t k) {
    for (int wheel = 0; wheel < 4; wheel++)
        put_be16(d + 2 * wheel, vehicle_speed(t) + int64_t((k + wheel) % 5));
}

void fill_steering(uint8_t *d, uint64_t t) {
    put_be16(d, triangle(t, 8000, -4500, 4500)); // 0.1 degree, signed
    put_be16(d + 2, triangle(t, 4000, 0, 500));  // degree/s
}

void fill_dynamics(uint8_t *d, uint64_t t) {
    put_be16(d, triangle(t, 9000, -300, 300));    // yaw rate, 0.01 degree/s
    d[2] = uint8_t(triangle(t, 5000, -60, 60));   // lateral, 0.1 m/s2
    d[3] = uint8_t(triangle(t, 6000, -80, 40));   // longitudinal, 0.1 m/s2
    put_be16(d + 4, triangle(t, 13000, 0, 1500)); // brake pressure, 0.1 bar
}

void fill_temperatures(uint8_t *d, uint32_t len, uint64_t t) {
    const int64_t warm = int64_t(t / 1000) < 50 ? int64_t(t / 1000) : 50;
    const uint8_t values[8] = {uint8_t(80 + warm),
                               uint8_t(75 + warm * 4 / 5),
                               61,
                               65,
                               uint8_t(triangle(t, 30000, 60, 70)),
                               0,
                               0,
                               0}; // +40 offset
    memcpy(d, values, len < 8 ? len : 8);
}

void fill_body(uint8_t *d, uint32_t len, uint64_t t) {
    d[0] = uint8_t(((t / 30000) % 2) | (((t / 45000) % 2) << 1)); // doors
    d[1] = uint8_t((t / 10000) % 4);                              // lights
    for (uint32_t i = 2; i < len; i++)
        d[i] = uint8_t(t / 60000 + i);
}

void fill_slow(uint8_t *d, uint32_t len, uint64_t t) {
    uint8_t values[8];
    put_be32(values, 1234567 + int64_t(t / 3600));     // odometer, 0.1 km
    values[4] = uint8_t(200 - t / 60000 % 200);        // fuel, 0.5 %
    values[5] = uint8_t(triangle(t, 20000, 136, 142)); // battery, 0.1 V
    values[6] = 0;
    values[7] = uint8_t(t / 1000);
    memcpy(d, values, len < 8 ? len : 8);
}

void fill_generic(uint8_t *d, uint32_t len, uint32_t id, uint64_t t) {
    for (uint32_t i = 0; i < len; i++) // each byte its own period and phase
        d[i] = uint8_t(triangle(t + 1300 * i + 37 * id, 2000 + 700 * i + (id & 0xff) * 10, 0, 255));
}

void fill_objects(uint8_t *d, uint32_t len, uint64_t t, uint64_t k) {
    for (uint32_t o = 0; o + 8 <= len; o += 8) {
        d[o] = uint8_t(o / 8 + k / 50);                                 // object id
        put_be16(d + o + 1, triangle(t + o * 1500, 12000, 200, 15000)); // distance, cm
        d[o + 3] = uint8_t(triangle(t + o * 700, 9000, -40, 40));       // angle, degree
        d[o + 4] = uint8_t(triangle(t + o * 300, 7000, -30, 30));       // relative speed, m/s
        d[o + 5] = uint8_t(o / 8 % 4);                                  // class
        d[o + 6] = uint8_t(triangle(t, 5000, 50, 100));                 // confidence, %
    }
}

// Whether the last two bytes of a message carry the alive counter and the checksum, by content.
constexpr bool content_checked[] = {
    true,  // engine
    false, // wheels
    true,  // steering
    true,  // dynamics
    true,  // gear
    false, // temperatures
    false, // body
    false, // slow
    true,  // generic
    true,  // objects
    false, // sweep
    false, // none
};
static_assert(sizeof content_checked == none + 1);

void fill_data(content what, uint8_t *d, uint32_t len, uint32_t id, uint64_t t, uint64_t k) {
    switch (what) {
    case engine:
        return fill_engine(d, t);
    case wheels:
        return fill_wheels(d, t, k);
    case steering:
        return fill_steering(d, t);
    case dynamics:
        return fill_dynamics(d, t);
    case gear:
        d[0] = uint8_t(1 + vehicle_speed(t) / 2600);
        return;
    case temperatures:
        return fill_temperatures(d, len, t);
    case body:
        return fill_body(d, len, t);
    case slow:
        return fill_slow(d, len, t);
    case generic:
        return fill_generic(d, len, id, t);
    case objects:
        return fill_objects(d, len, t, k);
    case sweep:
        return vornsim_flood_data(k, len, d);
    case none:
        return;
    }
}

// One frame of message m: frame number k, due at t ms.
void fill_frame(const periodic &m, uint64_t k, uint64_t t, vornsim_frame *f) {
    *f = {};
    f->id = m.id;
    f->flags = m.flags;
    f->dlc = m.what == sweep ? vornsim_fd_lengths[k % 16] : m.len;
    fill_data(m.what, f->data, f->dlc, m.id, t, k);
    if (content_checked[m.what])
        put_counter_and_checksum(f->data, f->dlc, m.id, k);
}

// Bits on the wire, with some stuffing: those sent at the nominal rate and those of the data
// phase (sent at the data rate when the frame switches bit rate).
void frame_bits(const periodic &m, double *nominal, double *data_phase) {
    const double bytes = m.what == sweep           ? 13.4
                         : (m.flags & vornMSG_RTR) ? 0
                                                   : m.len; // sweep: mean
    const double id_bits = (m.flags & vornMSG_EXT) ? 20 : 0;
    *data_phase = 0;
    if (m.flags & vornMSG_ERROR_FRAME) {
        *nominal = 23;
    } else if (m.flags & vornFDMSG_FDF) {
        *nominal = 43 + id_bits;
        *data_phase = 8 * bytes + (bytes > 16 ? 33 : 28);
    } else {
        *nominal = (47 + id_bits + 8 * bytes) * 1.1;
    }
}

bool sent_on(const periodic &m, bool fd_mode) {
    return fd_mode || !(m.flags & vornFDMSG_FDF);
}

} // namespace

double vornsim_generator_base_load(bool fd_mode, int64_t bps, int64_t data_bps) {
    double seconds_per_second = 0;
    for (const periodic &m : messages) {
        if (!sent_on(m, fd_mode))
            continue;
        double nominal, data_phase;
        frame_bits(m, &nominal, &data_phase);
        const double data_rate = (m.flags & vornFDMSG_BRS) ? double(data_bps) : double(bps);
        const double frame_seconds = nominal / double(bps) + data_phase / data_rate;
        seconds_per_second += frame_seconds * 1000.0 / m.cycle_ms;
    }
    return seconds_per_second;
}

double vornsim_generator_cycle_factor(bool fd_mode, int64_t bps, int64_t data_bps) {
    const double load = vornsim_generator_base_load(fd_mode, bps, data_bps);
    return load >= 0.2 && load <= 0.4 ? 1.0 : load / 0.3;
}

void vornsim_generator_start(vornsim_generator *g, bool fd_mode, int64_t bps, int64_t data_bps) {
    const double factor = vornsim_generator_cycle_factor(fd_mode, bps, data_bps);
    for (int i = 0; i < message_count; i++) {
        g->cycle_ns[i] = uint64_t(messages[i].cycle_ms * factor * double(vornsim_ns_per_ms));
        if (g->cycle_ns[i] == 0)
            g->cycle_ns[i] = 1;
        // Spread the first frames over the first cycle rather than all at once.
        g->next_due_ns[i] = sent_on(messages[i], fd_mode)
                                ? (uint64_t(i) * 370 * vornsim_ns_per_us) % g->cycle_ns[i]
                                : never;
        g->sent[i] = 0;
    }
}

uint64_t vornsim_generator_next_due(const vornsim_generator *g) {
    uint64_t due = never;
    for (int i = 0; i < message_count; i++)
        if (g->next_due_ns[i] < due)
            due = g->next_due_ns[i];
    return due;
}

void vornsim_generator_take(vornsim_generator *g, vornsim_frame *f, uint64_t *due_ns) {
    int next = 0;
    for (int i = 1; i < message_count; i++) {
        const uint64_t due = g->next_due_ns[i];
        if (due < g->next_due_ns[next] ||
            (due == g->next_due_ns[next] && messages[i].id < messages[next].id))
            next = i;
    }
    *due_ns = g->next_due_ns[next];
    fill_frame(messages[next], g->sent[next], *due_ns / vornsim_ns_per_ms, f);
    g->sent[next]++;
    g->next_due_ns[next] += g->cycle_ns[next];
}

uint64_t vornsim_generator_skip(vornsim_generator *g, uint64_t until_ns) {
    uint64_t skipped = 0;
    for (int i = 0; i < message_count; i++) {
        uint64_t &due = g->next_due_ns[i];
        if (due == never || due > until_ns)
            continue;
        const uint64_t frames = (until_ns - due) / g->cycle_ns[i] + 1;
        due += frames * g->cycle_ns[i];
        g->sent[i] += frames;
        skipped += frames;
    }
    return skipped;
}
