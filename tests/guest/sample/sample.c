/* The bundled sample: a small live program for the console. It installs its interrupt hook
   through the BIOS, so that VBlank interrupts reach it, and then draws one frame per VBlank
   into two display buffers in turn until it is stopped:
   - a dark background whose colours drift from frame to frame, and an orange ball that
     bounces around the screen by itself;
   - a 16 x 16 marker that the directions move, red, or green while Cross is held;
   - a row of sixteen lamps along the bottom, one per pad button in the pad's bit order
     (Select first, Square last), lit while that button is held.
   It reads the pad itself through the SIO0 port once a frame. SPU voice 0 plays a sine while
   Cross is held, and for the first half second as a start-up chime. */
#include "../bios.h"
#include "../gpu/gpu.h"
#include "../guest.h"
#include "../pad/sio_port.h"
#include "../spu/sine_voice.h"

#define REG(address) (*(volatile unsigned *)(address))
#define IO_I_STAT 0x1F801070u
#define IO_I_MASK 0x1F801074u
#define IRQ_VBLANK 0x01u
#define HANDLER_STACK_WORDS 256
#define SPIN_TICKS 256u

#define PAD_DIGITAL 0x41u
#define PAD_ANALOG 0x73u
#define PAD_NONE_HELD 0xFFFFu

#define SCREEN_W 320
#define SCREEN_H 240
#define BUFFER1_Y 240 /* the second display buffer, below the first */
#define PLAY_H 212    /* the ball and the marker stay above the lamps */
#define BALL 24
#define MARKER 16
#define MARKER_STEP 3
#define LAMPS 16
#define LAMP_X 8
#define LAMP_PITCH 19
#define LAMP_Y 220
#define LAMP_W 14
#define LAMP_H 12

#define BTN_UP 4
#define BTN_RIGHT 5
#define BTN_DOWN 6
#define BTN_LEFT 7
#define BTN_CROSS 14

#define TONE_VOICE 0
#define TONE_RAM_ADDRESS 0x1000u /* bytes */
#define TONE_PITCH 0x0800u       /* a sample per two output frames: 393.75 Hz */
#define CHIME_FRAMES 30

volatile unsigned sample_vblanks;
struct bios_exit_record sample_exit_record;
static unsigned handler_stack[HANDLER_STACK_WORDS];
extern char sample_hook_resume[];

/* The handler the exit record names: counts and acknowledges VBlank. */
void sample_vblank_handler(void)
{
    if (REG(IO_I_STAT) & IRQ_VBLANK) {
        sample_vblanks++;
        REG(IO_I_STAT) = ~IRQ_VBLANK;
    }
}

/* A call in the wait for the next VBlank: function entries are where the machine's time runs
   and interrupts come. */
GUEST_NOINLINE static void spin(void)
{
    for (unsigned i = 0; i < SPIN_TICKS; i++)
        __asm__ volatile("");
}

static void wait_vblank(void)
{
    const unsigned seen = sample_vblanks;
    while (sample_vblanks == seen)
        spin();
}

static void install_vblank_hook(void)
{
    sample_exit_record.resume = (unsigned)sample_hook_resume;
    sample_exit_record.sp = (unsigned)&handler_stack[HANDLER_STACK_WORDS - 4];
    sample_exit_record.fp = sample_exit_record.sp;
    bios_set_custom_exit(&sample_exit_record);
    REG(IO_I_MASK) = IRQ_VBLANK;
    bios_exit_critical();
}

/* The pad's button word, active low; none held when no digital or analog pad answers. */
static unsigned read_buttons(void)
{
    unsigned acked = 0;
    SIO_CTRL = CTRL_SELECT;
    sio_exchange(0x01, &acked);
    const unsigned id = sio_exchange(0x42, &acked);
    sio_exchange(0x00, &acked);
    const unsigned low = sio_exchange(0x00, &acked);
    const unsigned high = sio_exchange(0x00, &acked);
    SIO_CTRL = 0;
    return id == PAD_DIGITAL || id == PAD_ANALOG ? low | high << 8 : PAD_NONE_HELD;
}

static int held(unsigned buttons, unsigned bit)
{
    return !(buttons & (1u << bit));
}

static int clamp(int v, int low, int high)
{
    return v < low ? low : v > high ? high : v;
}

/* 0 to 63 and back down, period 128. */
static unsigned wave(unsigned t)
{
    return t & 64 ? 63 - (t & 63) : t & 63;
}

/* Back and forth between 0 and `range`, one step per unit of t. */
static int bounce(unsigned t, unsigned range)
{
    const unsigned at = t % (2 * range);
    return (int)(at < range ? at : 2 * range - at);
}

static void rectangle(unsigned color, int x, int y, int w, int h)
{
    gp0(0x60000000u | color);
    gp0(XY(x, y));
    gp0(XY(w, h));
}

/* Points drawing at the buffer whose top row is y. */
static void draw_into(unsigned y)
{
    gp0(0xE3000000u | y << 10);
    gp0(0xE4000000u | (y + SCREEN_H - 1) << 10 | (SCREEN_W - 1));
    gp0(0xE5000000u | y << 11);
}

static void draw_background(unsigned frame)
{
    const unsigned a = wave(frame), b = wave(frame + 43), c = wave(frame + 86);
    gp0(0xE1000000u | TPAGE_DITHER);
    gp0(0x38000000u | RGB(a, 16, 48 + b));
    gp0(XY(0, 0));
    gp0(RGB(16, b, 48 + c));
    gp0(XY(SCREEN_W, 0));
    gp0(RGB(c, 24, 32 + a));
    gp0(XY(0, SCREEN_H));
    gp0(RGB(32 + b, c / 2, 48));
    gp0(XY(SCREEN_W, SCREEN_H));
    gp0(0xE1000000u);
}

static void draw_lamps(unsigned buttons)
{
    for (unsigned i = 0; i < LAMPS; i++) {
        const unsigned color = held(buttons, i) ? RGB(255, 255, 255) : RGB(48, 48, 48);
        rectangle(color, LAMP_X + (int)i * LAMP_PITCH, LAMP_Y, LAMP_W, LAMP_H);
    }
}

static void set_tone(int on)
{
    if (on)
        SPU_KEY_ON = 1u << TONE_VOICE;
    else
        SPU_KEY_OFF = 1u << TONE_VOICE;
}

int main(void)
{
    sio_reset();
    gp1(0x00000000u); /* reset */
    gp1(0x08000001u); /* 320 x 240 */
    gp1(0x05000000u); /* display start (0, 0) */
    sine_upload(TONE_RAM_ADDRESS);
    sine_voice(TONE_VOICE, TONE_RAM_ADDRESS, TONE_PITCH);
    install_vblank_hook();

    int x = (SCREEN_W - MARKER) / 2;
    int y = (PLAY_H - MARKER) / 2;
    int tone = 0;
    for (unsigned frame = 0;; frame++) {
        const unsigned buttons = read_buttons();
        x = clamp(x + MARKER_STEP * (held(buttons, BTN_RIGHT) - held(buttons, BTN_LEFT)), 0, SCREEN_W - MARKER);
        y = clamp(y + MARKER_STEP * (held(buttons, BTN_DOWN) - held(buttons, BTN_UP)), 0, PLAY_H - MARKER);
        const int cross = held(buttons, BTN_CROSS);
        const int want_tone = cross || frame < CHIME_FRAMES;
        if (want_tone != tone) {
            tone = want_tone;
            set_tone(tone);
        }

        const unsigned back = frame & 1 ? BUFFER1_Y : 0;
        draw_into(back);
        draw_background(frame);
        rectangle(RGB(255, 128, 0), bounce(3 * frame, SCREEN_W - BALL), bounce(2 * frame, PLAY_H - BALL), BALL, BALL);
        rectangle(cross ? RGB(0, 255, 0) : RGB(255, 0, 0), x, y, MARKER, MARKER);
        draw_lamps(buttons);

        wait_vblank();
        gp1(0x05000000u | back << 10); /* show what was just drawn */
        if (frame == 0)
            gp1(0x03000000u); /* display on once there is a picture */
    }
}
