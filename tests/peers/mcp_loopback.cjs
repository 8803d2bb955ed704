// A loopback MCP server and client made with the official MCP SDK, for
// checks of "tidewire mcp-bridge" against the real mcp-remote proxy.
//
//   node mcp_loopback.cjs server
//     Serves MCP (streamable HTTP) at http://127.0.0.1:<port>/api/mcp and
//     prints {"url": ...} on one line. Every request must carry
//     "Authorization: Bearer $CORVANTIS_API_KEY"; others get 401 (the proxy's
//     own OAuth discovery probe is one of those; it then goes on with the key).
//   node mcp_loopback.cjs roundtrip TIDEWIRE
//     Starts that server, then an SDK client that runs "TIDEWIRE mcp-bridge"
//     over stdio (the key only in its environment), lists the tools, calls
//     one, checks that no process's argument list holds the key, and prints
//     the outcome as JSON. Exit 0 when everything held.
//
// The SDK is loaded from the npm cache named by TIDEWIRE_BRIDGE_MODULES (a
// directory holding node_modules), where scripts/deps installs it.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { createRequire } = require("node:module");

const modules = process.env.TIDEWIRE_BRIDGE_MODULES;
if (!modules) {
  console.error("TIDEWIRE_BRIDGE_MODULES must name the npm cache directory (see scripts/deps)");
  process.exit(2);
}
const sdk = createRequire(path.join(modules, "package.json"));
const { Server } = sdk("@modelcontextprotocol/sdk/server/index.js");
const { StreamableHTTPServerTransport } = sdk("@modelcontextprotocol/sdk/server/streamableHttp.js");
const { Client } = sdk("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = sdk("@modelcontextprotocol/sdk/client/stdio.js");
const { ListToolsRequestSchema, CallToolRequestSchema } = sdk("@modelcontextprotocol/sdk/types.js");

const key = process.env.CORVANTIS_API_KEY || "";

function mcpServer() {
  const server = new Server(
    { name: "loopback-corvantis", version: "1.0.0" },
    { capabilities: { tools: {} } },
  );
  server.setRequestHandler(ListToolsRequestSchema, async () => ({
    tools: [
      {
        name: "news_search",
        description: "Search recent news",
        inputSchema: { type: "object", properties: { query: { type: "string" } } },
      },
    ],
  }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => ({
    content: [{ type: "text", text: `loopback results for ${request.params.arguments?.query}` }],
  }));
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let data = "";
    req.on("data", (chunk) => (data += chunk));
    req.on("end", () => resolve(data));
    req.on("error", reject);
  });
}

/// Starts the server; resolves with its base URL and the authorised request count.
function startServer() {
  const seen = { authorised: 0, refused: 0 };
  const httpServer = http.createServer(async (req, res) => {
    if (!req.url.startsWith("/api/mcp")) {
      res.writeHead(404).end();
      return;
    }
    if (!key || req.headers.authorization !== `Bearer ${key}`) {
      seen.refused++;
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: "invalid_token" }));
      return;
    }
    seen.authorised++;
    if (req.method !== "POST") {
      res.writeHead(405).end();
      return;
    }
    const body = JSON.parse((await readBody(req)) || "null");
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    const server = mcpServer();
    res.on("close", () => {
      transport.close();
      server.close();
    });
    await server.connect(transport);
    await transport.handleRequest(req, res, body);
  });
  return new Promise((resolve) => {
    httpServer.listen(0, "127.0.0.1", () => {
      const { port } = httpServer.address();
      resolve({ base: `http://127.0.0.1:${port}/`, seen, httpServer });
    });
  });
}

/// Processes whose argument list holds the key (none is the point).
function processesShowingKey() {
  const found = [];
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (key && args.includes(key)) found.push(args.split("\0").join(" "));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

async function roundtrip(tidewire) {
  const { base, seen, httpServer } = await startServer();
  const env = {
    HOME: process.env.HOME,
    PATH: process.env.PATH,
    CORVANTIS_API_KEY: key,
    CORVANTIS_WEB_BASE: base,
    TIDEWIRE_IGNORE_DOTENV: "1",
    npm_config_offline: "true",
    npm_config_update_notifier: "false",
  };
  const transport = new StdioClientTransport({
    command: tidewire,
    args: ["mcp-bridge"],
    env,
    cwd: modules,
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr?.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: "tidewire-peer-check", version: "1.0.0" });
  const outcome = { ok: false };
  try {
    await client.connect(transport);
    outcome.server = client.getServerVersion()?.name;
    outcome.tools = (await client.listTools()).tools.map((tool) => tool.name);
    const called = await client.callTool({ name: "news_search", arguments: { query: "coffee" } });
    outcome.call = called.content?.[0]?.text;
    outcome.key_in_argument_lists = processesShowingKey();
    outcome.authorised_requests = seen.authorised;
    outcome.refused_requests = seen.refused;
    outcome.ok =
      outcome.server === "loopback-corvantis" &&
      outcome.tools.includes("news_search") &&
      outcome.call === "loopback results for coffee" &&
      outcome.key_in_argument_lists.length === 0;
  } catch (error) {
    outcome.error = String(error);
  } finally {
    await client.close().catch(() => {});
    httpServer.close();
  }
  if (!outcome.ok) outcome.bridge_stderr = stderr.slice(-2000);
  console.log(JSON.stringify(outcome));
  process.exit(outcome.ok ? 0 : 1);
}

async function main() {
  const [mode, tidewire] = process.argv.slice(2);
  if (mode === "server") {
    const { base } = await startServer();
    console.log(JSON.stringify({ url: base }));
    return;
  }
  if (mode === "roundtrip" && tidewire) {
    const timer = setTimeout(() => {
      console.log(JSON.stringify({ ok: false, error: "timed out after 120 s" }));
      process.exit(1);
    }, 120000);
    timer.unref();
    await roundtrip(tidewire);
    return;
  }
  console.error("usage: mcp_loopback.cjs server | roundtrip TIDEWIRE");
  process.exit(2);
}

main();
