#pragma once
// Zeroing of what the processor's vector registers still hold. Copying and searching text goes through
// them, and whatever later saves them (a signal, the system's own code) writes their contents to the
// stack: a thread calls this once it is done with a secret's bytes. Does nothing where it is not known how.
namespace vexlo {

void wipe_vector_registers() noexcept;

}  // namespace vexlo
