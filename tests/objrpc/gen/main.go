// Command gen writes the gob test vectors of the object RPC tests, using
// Go's own encoding/gob and net/rpc, and checks bytes written by the C++
// encoder by decoding them with Go.
//
//	go run . -out DIR      write DIR/<name>.gob for every sample and the
//	                       DIR/rpc_*.bin streams of a net/rpc exchange
//	go run . -check NAME   decode stdin as sample NAME and compare
//	go run . -call SOCKET  call a server (Plugin.Apply, Plugin.Resources)
//	go run . -serve SOCKET serve Plugin.Apply and Plugin.Resources once
//
// The net/rpc streams are rpc_request_<call>.bin (what a client writes for
// each call) and rpc_reply_<call>.bin (what a server answers to it).
//
// Gob gives type ids from a process-wide counter, so every vector is made
// in a fresh child process: its ids then start at 65, as on a new stream.
package main

import (
	"bytes"
	"encoding/gob"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/rpc"
	"os"
	"os/exec"
	"path/filepath"
	"reflect"
	"sort"
	"sync"

	"zvgobgen/configschema"
	"zvgobgen/plugin"
	"zvgobgen/zorvane"
)

const unknown = "74D93920-ED26-11E3-AC10-0800200C9A66"
const timeoutsKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0"

func sampleInfo() *zorvane.InstanceInfo {
	return &zorvane.InstanceInfo{Id: "influxdb_database.metrics", ModulePath: []string{"root"}, Type: "influxdb_database"}
}

func sampleState() *zorvane.InstanceState {
	return &zorvane.InstanceState{
		ID:         "metrics",
		Attributes: map[string]string{"name": "metrics"},
		Ephemeral:  zorvane.EphemeralState{ConnInfo: map[string]string{"type": "ssh"}, Type: "ssh"},
		Meta:       map[string]interface{}{"schema_version": "1"},
		Tainted:    true,
	}
}

func sampleDiff() *zorvane.InstanceDiff {
	return &zorvane.InstanceDiff{
		Attributes: map[string]*zorvane.ResourceAttrDiff{"name": {
			Old: "", New: "metrics",
			NewExtra:    map[string]interface{}{"k": []interface{}{"a", 1, 2.5, true, nil, int64(-7)}},
			RequiresNew: true, Sensitive: true, Type: 2,
		}},
		DestroyTainted: true,
		Meta:           map[string]interface{}{timeoutsKey: map[string]interface{}{"create": int64(600000000000)}},
	}
}

func sampleConfig() *zorvane.ResourceConfig {
	return &zorvane.ResourceConfig{
		ComputedKeys: []string{"retention_policy.0.name"},
		Raw:          map[string]interface{}{"retention_policy": []map[string]interface{}{{"name": unknown}}},
		Config:       map[string]interface{}{"tags": map[string]string{"env": "prod"}},
	}
}

func sampleSchema() *zorvane.ProviderSchema {
	str := configschema.Type{JSON: `"string"`}
	return &zorvane.ProviderSchema{
		Provider: &configschema.Block{Attributes: map[string]*configschema.Attribute{
			"url": {Type: str, Description: "server URL", Optional: true},
		}},
		ResourceTypes: map[string]*configschema.Block{"influxdb_database": {
			BlockTypes: map[string]*configschema.NestedBlock{"retention_policy": {
				Block:    configschema.Block{Attributes: map[string]*configschema.Attribute{"duration": {Type: str, Required: true, Sensitive: true, Computed: true}}},
				Nesting:  3,
				MinItems: 1,
				MaxItems: -2,
			}},
		}},
		ResourceTypeSchemaVersions: map[string]uint64{"influxdb_database": 300},
	}
}

// Samples by name. Names starting "twice_" are encoded twice on one stream;
// names starting "unordered_" hold maps with several entries, whose order
// on the wire Go leaves open.
var samples = map[string]func() interface{}{
	"state":  func() interface{} { return sampleState() },
	"diff":   func() interface{} { return sampleDiff() },
	"config": func() interface{} { return sampleConfig() },
	"info":   func() interface{} { return sampleInfo() },
	"schema": func() interface{} { return sampleSchema() },
	"input_opts": func() interface{} {
		return &zorvane.InputOpts{Id: "var.x", Query: "x?", Description: "the x", Default: "1"}
	},
	"get_schema_args": func() interface{} {
		return &plugin.ResourceProviderGetSchemaArgs{Req: &zorvane.ProviderSchemaRequest{ResourceTypes: []string{"influxdb_database"}}}
	},
	"get_schema_response": func() interface{} { return &plugin.ResourceProviderGetSchemaResponse{Schema: sampleSchema()} },
	"input_args":          func() interface{} { return &plugin.ResourceProviderInputArgs{InputId: 7, Config: sampleConfig()} },
	"input_response": func() interface{} {
		return &plugin.ResourceProviderInputResponse{Config: sampleConfig(), Error: &plugin.BasicError{Message: "input failed"}}
	},
	"validate_args": func() interface{} { return &plugin.ResourceProviderValidateArgs{Config: sampleConfig()} },
	"validate_response": func() interface{} {
		return &plugin.ResourceProviderValidateResponse{Warnings: []string{"w1", "w2"}, Errors: []*plugin.BasicError{{Message: "e1"}}}
	},
	"validate_resource_args": func() interface{} {
		return &plugin.ResourceProviderValidateResourceArgs{Config: sampleConfig(), Type: "influxdb_user"}
	},
	"validate_resource_response": func() interface{} {
		return &plugin.ResourceProviderValidateResourceResponse{Warnings: []string{"w"}, Errors: []*plugin.BasicError{{Message: "a"}, {Message: ""}}}
	},
	"configure_response": func() interface{} {
		return &plugin.ResourceProviderConfigureResponse{Error: &plugin.BasicError{Message: "bad url"}}
	},
	"apply_args": func() interface{} {
		return &plugin.ResourceProviderApplyArgs{Info: sampleInfo(), State: sampleState(), Diff: sampleDiff()}
	},
	"apply_response": func() interface{} { return &plugin.ResourceProviderApplyResponse{State: sampleState()} },
	"diff_args": func() interface{} {
		return &plugin.ResourceProviderDiffArgs{Info: sampleInfo(), State: sampleState(), Config: sampleConfig()}
	},
	"diff_response": func() interface{} { return &plugin.ResourceProviderDiffResponse{Diff: sampleDiff()} },
	"refresh_args": func() interface{} {
		return &plugin.ResourceProviderRefreshArgs{Info: sampleInfo(), State: sampleState()}
	},
	"refresh_response": func() interface{} {
		return &plugin.ResourceProviderRefreshResponse{Error: &plugin.BasicError{Message: "gone"}}
	},
	"import_state_args": func() interface{} { return &plugin.ResourceProviderImportStateArgs{Info: sampleInfo(), Id: "metrics"} },
	"import_state_response": func() interface{} {
		return &plugin.ResourceProviderImportStateResponse{State: []*zorvane.InstanceState{sampleState(), {ID: "b"}}}
	},
	"read_data_diff_args": func() interface{} {
		return &plugin.ResourceProviderReadDataDiffArgs{Info: sampleInfo(), Config: sampleConfig()}
	},
	"read_data_diff_response": func() interface{} { return &plugin.ResourceProviderReadDataDiffResponse{Diff: sampleDiff()} },
	"read_data_apply_args": func() interface{} {
		return &plugin.ResourceProviderReadDataApplyArgs{Info: sampleInfo(), Diff: sampleDiff()}
	},
	"read_data_apply_response": func() interface{} { return &plugin.ResourceProviderReadDataApplyResponse{State: sampleState()} },
	"stop_response":            func() interface{} { return &plugin.ResourceProviderStopResponse{} },
	"ui_input_response":        func() interface{} { return &plugin.UIInputInputResponse{Value: "yes"} },
	"resources": func() interface{} {
		return &[]zorvane.ResourceType{{Name: "influxdb_database", Importable: true, SchemaAvailable: true}, {Name: "influxdb_user"}}
	},
	"data_sources": func() interface{} { return &[]zorvane.DataSource{{Name: "influxdb_x", SchemaAvailable: true}} },
	"nothing":      func() interface{} { return new(interface{}) },
	"empty":        func() interface{} { return &struct{}{} },
	"bool_arg":     func() interface{} { v := true; return &v },
	"dispense_id":  func() interface{} { v := uint32(1); return &v },
	"plugin_name":  func() interface{} { v := "provider"; return &v },
	"twice_state":  func() interface{} { return sampleState() },
	"unordered_state": func() interface{} {
		s := sampleState()
		s.Attributes = map[string]string{"name": "metrics", "id": "metrics", "retention_policy.#": "0"}
		s.Meta = map[string]interface{}{"schema_version": "1", timeoutsKey: map[string]interface{}{"create": int64(1), "delete": float64(2)}}
		return s
	},
}

func encodeSample(name string, w io.Writer) error {
	enc := gob.NewEncoder(w)
	times := 1
	if len(name) > 6 && name[:6] == "twice_" {
		times = 2
	}
	for i := 0; i < times; i++ {
		if err := enc.Encode(samples[name]()); err != nil {
			return err
		}
	}
	return nil
}

func checkSample(name string, r io.Reader) error {
	want := samples[name]()
	dec := gob.NewDecoder(r)
	times := 1
	if len(name) > 6 && name[:6] == "twice_" {
		times = 2
	}
	for i := 0; i < times; i++ {
		got := reflect.New(reflect.TypeOf(want).Elem())
		if err := dec.Decode(got.Interface()); err != nil {
			return err
		}
		if !reflect.DeepEqual(got.Interface(), want) {
			return fmt.Errorf("decoded %#v, want %#v", got.Elem().Interface(), reflect.ValueOf(want).Elem().Interface())
		}
	}
	var rest [1]byte
	if n, _ := r.Read(rest[:]); n != 0 {
		return errors.New("trailing bytes")
	}
	return nil
}

// Control is the housekeeping service of the net/rpc exchange.
type Control struct{}

func (c *Control) Ping(null bool, resp *struct{}) error { return nil }
func (c *Control) Fail(null bool, resp *struct{}) error { return errors.New("boom") }

// recorder keeps what one side of a connection writes.
type recorder struct {
	net.Conn
	mu  sync.Mutex
	buf bytes.Buffer
}

func (r *recorder) Write(p []byte) (int, error) {
	r.mu.Lock()
	r.buf.Write(p)
	r.mu.Unlock()
	return r.Conn.Write(p)
}

func (r *recorder) take() []byte {
	r.mu.Lock()
	defer r.mu.Unlock()
	out := append([]byte(nil), r.buf.Bytes()...)
	r.buf.Reset()
	return out
}

var rpcCalls = []struct{ file, method string }{
	{"ping1", "Control.Ping"},
	{"ping2", "Control.Ping"},
	{"fail", "Control.Fail"},
	{"noservice", "Nope.Ping"},
	{"nomethod", "Control.Nope"},
	{"illformed", "NoDot"},
}

// writeRPCRequests records what a net/rpc client writes for each call.
func writeRPCRequests(dir string) error {
	srv := rpc.NewServer()
	if err := srv.RegisterName("Control", &Control{}); err != nil {
		return err
	}
	a, b := net.Pipe()
	srvSide := &recorder{Conn: a}
	cliSide := &recorder{Conn: b}
	go srv.ServeConn(srvSide)
	client := rpc.NewClient(cliSide)
	for _, c := range rpcCalls {
		var reply struct{}
		err := client.Call(c.method, true, &reply)
		fmt.Fprintf(os.Stderr, "%s: %v\n", c.method, err)
		if err := os.WriteFile(filepath.Join(dir, "rpc_request_"+c.file+".bin"), cliSide.take(), 0o644); err != nil {
			return err
		}
		srvSide.take()
	}
	return client.Close()
}

// scripted is a connection that hands a net/rpc server one recorded request
// at a time, each after the reply to the one before has been written, so
// that the replies can be told apart (the server answers concurrently).
type scripted struct {
	requests [][]byte
	next     int
	pending  []byte
	replies  [][]byte
	wrote    chan struct{}
}

func (s *scripted) Read(p []byte) (int, error) {
	if len(s.pending) == 0 {
		if s.next == len(s.requests) {
			if s.next > 0 {
				<-s.wrote
			}
			return 0, io.EOF
		}
		if s.next > 0 {
			<-s.wrote
		}
		s.pending = s.requests[s.next]
		s.next++
	}
	n := copy(p, s.pending)
	s.pending = s.pending[n:]
	return n, nil
}

func (s *scripted) Write(p []byte) (int, error) {
	s.replies = append(s.replies, append([]byte(nil), p...))
	s.wrote <- struct{}{}
	return len(p), nil
}

func (s *scripted) Close() error { return nil }

// writeRPCReplies runs a net/rpc server, in a process of its own so that its
// type ids start afresh, over the recorded requests and records its replies.
func writeRPCReplies(dir string) error {
	srv := rpc.NewServer()
	if err := srv.RegisterName("Control", &Control{}); err != nil {
		return err
	}
	conn := &scripted{wrote: make(chan struct{}, 1)}
	for _, c := range rpcCalls {
		b, err := os.ReadFile(filepath.Join(dir, "rpc_request_"+c.file+".bin"))
		if err != nil {
			return err
		}
		conn.requests = append(conn.requests, b)
	}
	srv.ServeConn(conn)
	if len(conn.replies) != len(rpcCalls) {
		return fmt.Errorf("got %d replies for %d calls", len(conn.replies), len(rpcCalls))
	}
	for i, c := range rpcCalls {
		if err := os.WriteFile(filepath.Join(dir, "rpc_reply_"+c.file+".bin"), conn.replies[i], 0o644); err != nil {
			return err
		}
	}
	return nil
}

// Plugin is the provider service as the live exchanges use it: Apply plans
// the diff's new name into the state, under the attribute "planned".
type Plugin struct{}

func (p *Plugin) Apply(args *plugin.ResourceProviderApplyArgs, reply *plugin.ResourceProviderApplyResponse) error {
	reply.State = args.State
	reply.State.Attributes["planned"] = args.Diff.Attributes["name"].New
	return nil
}

func (p *Plugin) Resources(args interface{}, reply *[]zorvane.ResourceType) error {
	*reply = *(samples["resources"]().(*[]zorvane.ResourceType))
	return nil
}

func wantApplied() *zorvane.InstanceState {
	s := sampleState()
	s.Attributes["planned"] = "metrics"
	return s
}

// callServer is a net/rpc client of a server listening on a Unix socket.
// It first encodes other types, so that its type ids do not start at 65,
// then makes its calls concurrently.
func callServer(socket string) error {
	if err := gob.NewEncoder(io.Discard).Encode(sampleSchema()); err != nil {
		return err
	}
	client, err := rpc.Dial("unix", socket)
	if err != nil {
		return err
	}
	defer client.Close()
	var wg sync.WaitGroup
	errs := make(chan error, 16)
	for i := 0; i < 4; i++ {
		wg.Add(3)
		go func() {
			defer wg.Done()
			var reply plugin.ResourceProviderApplyResponse
			args := plugin.ResourceProviderApplyArgs{Info: sampleInfo(), State: sampleState(), Diff: sampleDiff()}
			if err := client.Call("Plugin.Apply", &args, &reply); err != nil {
				errs <- err
			} else if !reflect.DeepEqual(reply.State, wantApplied()) || reply.Error != nil {
				errs <- fmt.Errorf("Plugin.Apply replied %#v", reply)
			}
		}()
		go func() {
			defer wg.Done()
			var reply []zorvane.ResourceType
			if err := client.Call("Plugin.Resources", new(interface{}), &reply); err != nil {
				errs <- err
			} else if !reflect.DeepEqual(&reply, samples["resources"]()) {
				errs <- fmt.Errorf("Plugin.Resources replied %#v", reply)
			}
		}()
		go func() {
			defer wg.Done()
			var reply struct{}
			err := client.Call("Plugin.Nope", true, &reply)
			if err == nil || err.Error() != "rpc: can't find method Plugin.Nope" {
				errs <- fmt.Errorf("Plugin.Nope gave %v", err)
			}
		}()
	}
	wg.Wait()
	close(errs)
	for err := range errs {
		return err
	}
	return nil
}

// serveOne is a net/rpc server with the Plugin service for one connection
// on a Unix socket; it prints "ready" once it listens.
func serveOne(socket string) error {
	srv := rpc.NewServer()
	if err := srv.RegisterName("Plugin", &Plugin{}); err != nil {
		return err
	}
	l, err := net.Listen("unix", socket)
	if err != nil {
		return err
	}
	defer l.Close()
	fmt.Println("ready")
	conn, err := l.Accept()
	if err != nil {
		return err
	}
	srv.ServeConn(conn)
	return nil
}

func runChild(args ...string) ([]byte, error) {
	cmd := exec.Command(os.Args[0], args...)
	cmd.Stderr = os.Stderr
	return cmd.Output()
}

func main() {
	out := flag.String("out", "", "directory to write the vectors to")
	one := flag.String("one", "", "write one sample to stdout")
	check := flag.String("check", "", "decode stdin as this sample and compare")
	rpcDir := flag.String("rpc", "", "write the net/rpc requests to this directory")
	rpcServe := flag.String("rpcserve", "", "answer the requests in this directory")
	call := flag.String("call", "", "call the server on this Unix socket")
	serve := flag.String("serve", "", "serve one connection on this Unix socket")
	flag.Parse()
	var err error
	switch {
	case *one != "":
		err = encodeSample(*one, os.Stdout)
	case *check != "":
		if samples[*check] == nil {
			err = fmt.Errorf("no sample %q", *check)
		} else {
			err = checkSample(*check, os.Stdin)
		}
	case *rpcDir != "":
		err = writeRPCRequests(*rpcDir)
	case *rpcServe != "":
		err = writeRPCReplies(*rpcServe)
	case *call != "":
		err = callServer(*call)
	case *serve != "":
		err = serveOne(*serve)
	case *out != "":
		names := make([]string, 0, len(samples))
		for name := range samples {
			names = append(names, name)
		}
		sort.Strings(names)
		for _, name := range names {
			var b []byte
			if b, err = runChild("-one", name); err != nil {
				break
			}
			if err = os.WriteFile(filepath.Join(*out, name+".gob"), b, 0o644); err != nil {
				break
			}
		}
		if err == nil {
			_, err = runChild("-rpc", *out)
		}
		if err == nil {
			_, err = runChild("-rpcserve", *out)
		}
	default:
		err = errors.New("give -out, -one, -check or -rpc")
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, "gen:", err)
		os.Exit(1)
	}
}
