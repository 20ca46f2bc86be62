/* A game that saves and plays on: it takes VBlank interrupts, makes the card guests' save
   (seven card writes), says "card: saved <digest>" at once, then waits for frames until the host
   stops it (without a card it ends at once, as the card guests do). A test that keeps the card
   file from it meanwhile finds whether the save still reaches the file while the game runs. */
#include "card_save.h"

#define REG(address) (*(volatile unsigned *)(address))
#define IO_I_STAT 0x1F801070u
#define IO_I_MASK 0x1F801074u
#define IRQ_VBLANK 0x01u
#define HANDLER_STACK_WORDS 256
#define SPIN_TICKS 256u

volatile unsigned save_play_vblanks;
struct bios_exit_record save_play_exit_record;
static unsigned handler_stack[HANDLER_STACK_WORDS];
extern char save_play_hook_resume[];

/* The handler the exit record names: counts and acknowledges VBlank. */
void save_play_vblank_handler(void)
{
    if (REG(IO_I_STAT) & IRQ_VBLANK) {
        save_play_vblanks++;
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

int main(void)
{
    save_play_exit_record.resume = (unsigned)save_play_hook_resume;
    save_play_exit_record.sp = (unsigned)&handler_stack[HANDLER_STACK_WORDS - 4];
    save_play_exit_record.fp = save_play_exit_record.sp;
    bios_set_custom_exit(&save_play_exit_record);
    REG(IO_I_MASK) = IRQ_VBLANK;
    bios_exit_critical();

    const unsigned result = card_save_game();
    if (result == CARD_RESULT_NO_CARD)
        return (int)result;
    card_say_now("saved", result == CARD_RESULT_DONE ? card_digest(saved, SAVE_SIZE) : result);
    for (;;) {
        const unsigned seen = save_play_vblanks;
        while (save_play_vblanks == seen)
            spin();
    }
}
