"""The floor of shared analysis that the package's tools stand on: the workspace report, the design
search and calibration use these modules side by side, and none of them imports another tool. Each
concept is a module of its own:

- ``workspace``: the workspace and the wider view, the report's full grid, grids over a box and the
  area the command path reaches;
- ``refine``: the largest value of a function between grid points;
- ``pool``: jobs on a pool of threads or forked processes;
- ``targets``: a design target (range of motion, ratings, what must be held) and the verdict;
- ``tolerance``: the robustness to build tolerances;
- ``folder``: the output folder a tool owns (its marker, staging, refusals), published whole;
- ``progress``: the progress bar on a terminal; ``signals``: ending on SIGINT and SIGTERM;
- ``arguments``: the argument parsers every command line shares.
"""
