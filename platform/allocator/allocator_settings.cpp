// jemalloc reads its settings from this variable when the process makes its first allocation
// (jemalloc(3), "TUNING" and malloc_conf). Each:
//   background_thread:true  a thread of jemalloc's own purges unused pages, so memory goes back
//                           while the program's threads are idle, not only when they next allocate;
//   dirty_decay_ms:1000     unused pages go back about a second after they were freed (the default
//                           is 10 s), so a burst of connections leaves little behind;
//   muzzy_decay_ms:0        and they go back at once with MADV_DONTNEED: pages given back with
//                           MADV_FREE would still count as resident until the system is short;
//   tcache_max:16384        the threads' caches keep no block above 16 KiB. OpenSSL makes a record
//                           buffer (of the 20 KiB class) for each record a connection reads or
//                           writes and frees it after; each io thread's cache kept a score of them
//                           after a burst, some 900 KiB for the two, which only a thread that
//                           allocates again gives back. The smaller blocks stay cached: shrinking the
//                           caches further (tcache_max down to the smallest class) or turning them off
//                           makes a small GET cost some 5-8 % more CPU.
// Purging at once (dirty_decay_ms:0), one background thread, no huge pages or a single arena change
// nothing measurable.
extern "C" {
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,tcache_max:16384";
}
