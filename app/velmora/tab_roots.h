// The program's assembly of the root tab bar: the five tabs with their feature screens, what a
// re-tap on a tab does, and what switching to the message tab does.
#pragma once

// Registers "Browse", "Msg", "I-match", "Moment" and "Me" with the kit's tab bar. Start-up calls
// it once, before the first tab bar is built.
void VLRegisterTabRoots();
