// The workshop: agents, MCP servers and skills.

export interface AgentDef {
  scope: string;
  root: string;
  path: string;
  name: string;
  description: string;
  tools: string;
  model: string;
  color: string;
  body: string;
}

export interface McpEntry {
  scope: string;
  root: string;
  name: string;
  kind: string;
  command: string;
  args: string[];
  env: [string, string][];
  url: string;
  headers: [string, string][];
  oauth: boolean;
}

export interface SkillEntry {
  scope: string;
  root: string;
  name: string;
  description: string;
  dir: string;
}

export interface Workshop {
  userDir: string;
  projects: string[];
  agents: AgentDef[];
  mcp: McpEntry[];
  skills: SkillEntry[];
  cli: boolean;
}
