#pragma once
// How late the kernel may wake the calling thread from a timed sleep.

// Asks for wake-ups on time (1 µs of slack instead of the default 50 µs) for a thread whose
// sleeps model a device's timing. Does nothing where the system offers no such setting.
void RequestPreciseWakeups();
