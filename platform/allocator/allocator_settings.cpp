// jemalloc reads its settings from this variable when the process makes its first allocation
// (jemalloc(3), "TUNING" and malloc_conf). Each:
//   background_thread:true  a thread of jemalloc's own purges unused pages, so memory goes back
//                           while the program's threads are idle, not only when they next allocate;
//   dirty_decay_ms:1000     unused pages go back about a second after they were freed (the default
//                           is 10 s), so a burst of connections leaves little behind;
//   muzzy_decay_ms:0        and they go back at once with MADV_DONTNEED: pages given back with
//                           MADV_FREE would still count as resident until the system is short.
// The io threads' caches keep their defaults on purpose. Shrinking them (tcache_max down to the
// smallest class) or turning them off takes under three points off what two bursts of 1,000
// connections leave resident above the warm start (it needs to drop some five), because the rest
// (the allocator's extent records, the socket states the network library keeps for reuse) stays;
// and a small GET then costs some 5-8 % more CPU. Purging at once (dirty_decay_ms:0), one
// background thread, no huge pages or a single arena change nothing measurable.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
