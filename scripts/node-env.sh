# Sourced by the build and test scripts: puts the project's own Node (installed by
# scripts/bootstrap.sh when the system's is older than .node-version allows) first on PATH.
# The system's Node is never replaced; CORVANTIS_NODE_DIR moves the project's copy.
corvantis_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CORVANTIS_NODE_DIR=${CORVANTIS_NODE_DIR:-$corvantis_root/.local/node}
if [ -x "$CORVANTIS_NODE_DIR/bin/node" ]; then
  case ":$PATH:" in
    "$CORVANTIS_NODE_DIR/bin:"*) ;;
    *) PATH="$CORVANTIS_NODE_DIR/bin:$PATH" ;;
  esac
  export PATH
fi
unset corvantis_root
