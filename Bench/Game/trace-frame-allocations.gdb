# Who allocates in the playthrough's frames in play: a backtrace for each
# allocation between VaskBenchPlayFrameBegin and VaskBenchPlayFrameEnd.
#   VASK_BENCH_SHOW_ALLOCATIONS=1 gdb -batch -x Bench/Game/trace-frame-allocations.gdb \
#       --args build/bench/BenchGame --benchmark_filter=BM_DemoPlaythrough
set pagination off
set print thread-events off
set breakpoint pending on
handle SIGPIPE nostop noprint
break VaskBenchPlayFrameBegin
commands
silent
printf "== frame %lld\n", $rdi
enable 3 4 5 6
continue
end
break VaskBenchPlayFrameEnd
commands
silent
printf "== end %lld\n", $rdi
disable 3 4 5 6
continue
end
break Vask::TrackedOperatorNew
commands
silent
bt 30
continue
end
break Vask::TrackedAllocate
commands
silent
bt 30
continue
end
break Vask::TrackedReallocate
commands
silent
bt 30
continue
end
# The functions the software rasteriser builds in a frame in play, by name
# ("draw_llvm_vs_variant": the vertex stage of a program pair).
break LLVMAddFunction
commands
silent
printf "-- built %s\n", (char*)$rsi
continue
end
disable 3 4 5 6
run
