"""The ``kovalith`` command: an IFC model in, a room graph summary and files out.

    kovalith graph MODEL.ifc [--cypher FILE] [--json FILE] [--indoorgml FILE] [--bot FILE]
                             [--gbxml FILE] [--space-boundaries FILE [--replace-boundaries]]
                             [--png FILE] [--html FILE] [--db URL] [--route FROM TO]
                             [--lenient] [--quiet] [settings]

Exit codes: 0 done, 1 the model or an output could not be handled (one line
on stderr says why), 2 bad command line.
"""

from __future__ import annotations

import argparse
import importlib
import math
import os
import sys
import time
import warnings
from typing import Any, Sequence
from urllib.parse import unquote, urlparse

from kovalith import routes

__all__ = ["main"]

# Above this many products the geometry step shows a progress bar.
PROGRESS_MIN_PRODUCTS = 200

# The compiler's ``merge`` names, and the command line's older word for one edge per room pair.
MERGE_CHOICES = ("face", "plane", "room", "pair")
MERGE_ALIASES = {"pair": "room"}


class CommandError(Exception):
    """A failure the user can act on: reported as one line, exit code 1."""


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="kovalith", description="Compile building models into room graphs.")
    parser.add_argument("--version", action="version", version=f"kovalith {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    g = commands.add_parser("graph", help="compile an IFC model into its room graph and report it",
                            description="Compile an IFC model into its room graph, print a summary and "
                                        "write the graph on request.")
    g.add_argument("model", metavar="MODEL.ifc", help="the IFC file (IFC2X3, IFC4, IFC4X3)")
    g.add_argument("--cypher", metavar="FILE", help="write the Cypher statements, each ended by ';'")
    g.add_argument("--json", metavar="FILE", help="write node-link JSON (networkx.node_link_graph reads it)")
    g.add_argument("--indoorgml", metavar="FILE", help="write OGC IndoorGML 2.0 (JSON): cells, contact "
                                                          "regions, adjacency and walking connectivity")
    g.add_argument("--bot", metavar="FILE", help="write W3C BOT (Turtle): site, storeys, spaces, "
                                                  "interfaces and their bounding elements")
    g.add_argument("--bot-base", metavar="IRI", help="the IRI the --bot resources' IRIs start with "
                                                     "(default https://example.org/building/)")
    g.add_argument("--gbxml", metavar="FILE", help="write gbXML 6.01 for energy simulation: spaces, their "
                                                   "boundaries paired across walls and slabs, doors and windows")
    g.add_argument("--space-boundaries", metavar="OUT.ifc", help="write a copy of the model with second-level "
                   "space boundaries, paired across walls and slabs, with their doors and windows")
    g.add_argument("--replace-boundaries", action="store_true", help="remove the model's own space boundaries "
                   "from the --space-boundaries copy (they are kept by default)")
    g.add_argument("--png", metavar="FILE", help="draw the storeys: rooms, doors, contacts and the route")
    g.add_argument("--html", metavar="FILE", help="write one self-contained page to turn the building around in "
                                                  "3D: rooms, contacts, the route and diagnostics")
    g.add_argument("--db", metavar="URL", help="load the graph into a database: falkordb://host:port/graph, "
                                                "bolt://user:password@host:port, kuzu:///path, ladybug:///path")
    g.add_argument("--db-replace", action="store_true", help="load over what the --db database holds")
    g.add_argument("--route", nargs=2, metavar=("FROM", "TO"),
                   help="route between two rooms through doors and stairs; a room is "
                   "named by its GlobalId, Name (number) or LongName (any case)")
    g.add_argument("--quiet", "-q", action="store_true", help="no summary and no progress bar")
    g.add_argument("--threads", type=int, help="geometry workers (default: all cores)")
    g.add_argument("--lenient", action="store_true", help="read a model that is cut short or partly "
                   "unparsable, with a warning, instead of refusing it")
    settings = g.add_argument_group("compiler settings (metres, degrees)")
    settings.add_argument("--distance", type=float, help="largest gap between faces that touch (default 0.005)")
    settings.add_argument("--angle", type=float, help="largest angle between parallel faces (default 1)")
    settings.add_argument("--min-area", type=float, help="smallest contact kept, m2 (default 0.01)")
    settings.add_argument("--wall-gap", type=float, help="thickest wall bridged (default 0.5)")
    settings.add_argument("--slab-gap", type=float, help="thickest floor build-up bridged (default 2.0)")
    settings.add_argument("--merge", choices=MERGE_CHOICES, help="one edge per face pair, "
                          "per room pair and plane (default) or per room pair (room; pair is the same)")
    return parser


def _version() -> str:
    """The installed distribution's version; a build used in place has none."""
    from importlib import metadata

    try:
        return metadata.version("kovalith")
    except metadata.PackageNotFoundError:
        return "(not installed: no package metadata)"


def _graph_command(args: argparse.Namespace) -> int:
    from kovalith import ifc, interop, report
    from kovalith.db_urls import check_database_url

    if args.db:
        check_database_url(args.db)  # before the geometry work, not after
    _check_outputs(args)
    if args.gbxml:
        from kovalith import gbxml

        gbxml.require()  # before the geometry work, not after
    timings: dict[str, float] = {}
    t0 = time.perf_counter()
    progress: Any = False
    if not args.quiet:
        progress = _progress_bar()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ifc.IfcReadWarning)
        rooms = ifc.load(args.model, threads=args.threads, progress=progress, lenient=args.lenient)
    for warning in caught:
        print(f"kovalith: warning: {' '.join(str(warning.message).split())}", file=sys.stderr)
    timings["geometry"] = time.perf_counter() - t0
    settings = {k: getattr(args, k) for k in ("distance", "angle", "min_area", "wall_gap", "slab_gap", "merge")
                if getattr(args, k) is not None}
    if "merge" in settings:
        settings["merge"] = MERGE_ALIASES.get(settings["merge"], settings["merge"])
    t0 = time.perf_counter()
    regions = None
    boundaries = None
    boundaries_wanted = bool(args.gbxml or getattr(args, "space_boundaries", None))
    if boundaries_wanted:
        from kovalith import energy
    if args.indoorgml:  # the boundaries' polygons come out of the same compile
        from kovalith import indoorgml

        graph, regions = indoorgml.compile_rooms(rooms, **settings)
    elif boundaries_wanted:  # so do the space boundaries
        graph, boundaries = energy.compile_rooms(rooms, **settings)
    else:
        graph = ifc.compile_rooms(rooms, **settings)
    timings["build"] = time.perf_counter() - t0
    if boundaries_wanted and boundaries is None:
        t0 = time.perf_counter()
        boundaries = energy.space_boundaries(rooms, **settings)
        timings["boundaries"] = time.perf_counter() - t0
    walk = routes.Route([], [], math.inf)
    if args.route:
        try:
            start, end = (ifc.find_room(graph, key) for key in args.route)
        except KeyError as exc:
            raise CommandError(exc.args[0]) from None
        # What ifc.walk_route walks, with the contacts crossed as well.
        walk = routes.route(graph, start, end, via="walkable", cost="walk")
    written = []
    if args.cypher:
        from kovalith import cypher

        t0 = time.perf_counter()
        count = cypher.write_cypher(graph, args.cypher)
        timings["cypher"] = time.perf_counter() - t0
        written.append(f"{args.cypher} ({count} statements)")
    if args.json:
        t0 = time.perf_counter()
        interop.write_json(graph, args.json)
        timings["json"] = time.perf_counter() - t0
        written.append(args.json)
    if args.indoorgml:
        t0 = time.perf_counter()
        indoorgml.write_indoorgml(graph, args.indoorgml, meshes=rooms.rooms, regions=regions)
        timings["indoorgml"] = time.perf_counter() - t0
        written.append(args.indoorgml)
    if args.space_boundaries and boundaries is not None:
        from kovalith.ifc_boundaries import write_space_boundaries

        t0 = time.perf_counter()
        done = write_space_boundaries(rooms, boundaries, args.space_boundaries, replace=args.replace_boundaries)
        timings["IFC copy"] = time.perf_counter() - t0
        written.append(f"{args.space_boundaries} ({done.boundaries} boundaries, {done.openings} openings"
                       + (f", {done.removed} of the model's removed" if done.removed else "") + ")")
    if args.gbxml and boundaries is not None:
        t0 = time.perf_counter()
        counts = energy.write_gbxml(rooms, boundaries, args.gbxml)
        timings["gbxml"] = time.perf_counter() - t0
        worst = max((e.error for e in energy.enclosure(rooms, boundaries)), default=0.0)
        written.append(f"{args.gbxml} ({counts['surfaces']} surfaces, {counts['openings']} openings; each "
                       f"space's boundaries within {100 * worst:.2f} % of its surface area)")
    if args.bot:
        from kovalith import bot

        t0 = time.perf_counter()
        triples = bot.write_bot(graph, args.bot, **({"base": args.bot_base} if args.bot_base else {}))
        timings["bot"] = time.perf_counter() - t0
        written.append(f"{args.bot} ({triples} triples)")
    if args.png:
        t0 = time.perf_counter()
        from kovalith import plot

        plot.draw_model(rooms, graph, args.png, route=walk if args.route else None)
        timings["png"] = time.perf_counter() - t0
        written.append(args.png)
    if args.html:
        from kovalith import view

        t0 = time.perf_counter()
        view.write_html(rooms, graph, args.html, route=walk if args.route else None)
        timings["html"] = time.perf_counter() - t0
        written.append(args.html)
    if args.db:
        t0 = time.perf_counter()
        try:
            db = importlib.import_module("kovalith.db")
        except ImportError:
            raise CommandError("--db needs kovalith.db, which this installation does not have") from None
        target, close = db.open_database(args.db)
        try:
            db.load(graph, target, replace=args.db_replace)
        finally:
            close()
        timings["database"] = time.perf_counter() - t0
        written.append(args.db)
    if not args.quiet:
        print(report.summary(rooms, graph, timings))
        if args.route:
            print(f"route:              {report.route_text(graph, walk)}")
        for item in written:
            print(report.printable(f"wrote {item}"))
    return 0


def _check_outputs(args: argparse.Namespace) -> None:
    """Refuse, before any work, an output that would overwrite the model or
    another output: the same path, or another name (link, relative path) for
    the same file."""
    named = [("MODEL.ifc", args.model)] + [(f"--{option.replace('_', '-')}", getattr(args, option))
                                           for option in ("cypher", "json", "indoorgml", "bot", "gbxml",
                                                          "space_boundaries", "png", "html")
                                           if getattr(args, option)]
    if args.db:
        parts = urlparse(args.db)
        if parts.scheme.lower() in ("kuzu", "ladybug") and parts.path:
            named.append(("--db", unquote(parts.path)))
    seen: dict[tuple[Any, ...], str] = {}
    for option, path in named:
        try:
            info = os.stat(path)
            key: tuple[Any, ...] = ("file", info.st_dev, info.st_ino)
        except OSError:
            key = ("path", os.path.realpath(path))
        if key in seen:
            first = seen[key]
            what = "the model itself" if first == "MODEL.ifc" else f"also given to {first}"
            raise CommandError(f"{option} {path} is {what}; give each output its own path")
        seen[key] = option


def _progress_bar() -> Any:
    from tqdm import tqdm  # type: ignore[import-untyped]

    state: dict[str, Any] = {}

    def update(done: int, total: int) -> None:
        if "bar" not in state:
            state["bar"] = tqdm(total=total, unit="product", desc="geometry", leave=False,
                                disable=total < PROGRESS_MIN_PRODUCTS)
        bar = state["bar"]
        bar.update(done - bar.n)
        if done >= total:
            bar.close()

    return update


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line; returns the exit code (0 done, 1 failed, 2 usage)."""
    parser = _parser()
    try:
        args = parser.parse_args(argv)
        if getattr(args, "replace_boundaries", False) and not args.space_boundaries:
            parser.error("--replace-boundaries needs --space-boundaries")
    except SystemExit as exc:  # argparse has printed its message
        return int(exc.code or 0)
    try:
        if args.command == "graph":
            return _graph_command(args)
    except KeyboardInterrupt:
        print("kovalith: interrupted", file=sys.stderr)
        return 1
    except (CommandError, ImportError, OSError, ValueError, TypeError, IndexError) as exc:
        print(f"kovalith: {_one_line(exc)}", file=sys.stderr)
        return 1
    except Exception as exc:  # a database client's own error types, for example
        print(f"kovalith: {type(exc).__name__}: {_one_line(exc)}", file=sys.stderr)
        return 1
    parser.error(f"unknown command {args.command}")
    return 2


def _one_line(exc: BaseException) -> str:
    from kovalith.report import printable

    if isinstance(exc, OSError) and exc.filename is not None and exc.strerror:
        return printable(f"{exc.filename}: {exc.strerror}")
    text = str(exc.args[0]) if isinstance(exc, KeyError) and exc.args else str(exc)
    return printable(" ".join(text.split())) or type(exc).__name__


if __name__ == "__main__":
    sys.exit(main())
