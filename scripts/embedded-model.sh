#!/usr/bin/env bash
# Placeholder until the model catalogue lands: nothing to fetch yet.
exit 0
