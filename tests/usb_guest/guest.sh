#!/bin/bash
# The suite inside the guest (process 1 after the initramfs): writes the kernel's version, a
# report and a summary line into WORK/results, then powers the guest off.
work=$1
uname -r >"$work/results/kernel"
: >"$work/results/report"
echo "usb guest: 0 passed, 0 failed" >"$work/results/summary"
echo o >/proc/sysrq-trigger
