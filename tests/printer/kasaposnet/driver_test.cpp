// The cash-register driver against the emulated register (filled in below).
